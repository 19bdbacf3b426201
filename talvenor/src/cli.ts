#!/usr/bin/env node
// Launcher of the Talvenor core runtime. Plain JavaScript syntax so that it
// runs on any Node >= 20 (and on Node versions that strip TypeScript types).
// It starts bin/talvenor-core with the same arguments and inherited standard
// streams, forwards termination signals, and exits the way the core exited.
'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');
const os = require('node:os');

const exe = process.platform === 'win32' ? 'talvenor-core.exe' : 'talvenor-core';
const core = path.join(__dirname, '..', 'bin', exe);

const child = spawn(core, process.argv.slice(2), { stdio: 'inherit', windowsHide: true });

const forwarded = ['SIGTERM', 'SIGINT', 'SIGHUP'];
for (const signal of forwarded) {
  process.on(signal, () => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
  });
}

child.on('error', (error) => {
  process.stderr.write(`talvenor: cannot start the core runtime at ${core}: ${error.message}\n`);
  process.exit(127);
});

child.on('exit', (code, signal) => {
  if (signal) {
    // End with the same signal so the parent sees what happened to the core.
    for (const s of forwarded) process.removeAllListeners(s);
    process.kill(process.pid, signal);
    setTimeout(() => process.exit(128 + (os.constants.signals[signal] || 0)), 100);
    return;
  }
  process.exit(code === null ? 1 : code);
});
