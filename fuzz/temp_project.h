// A scratch project folder for fuzz targets that read files the way the
// product does: by path, below a project root, with links refused.
#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdlib>

namespace talvenor::fuzz {

// A new folder under /tmp for this process (removed by nobody: the fuzzing
// run's folders are cheap and help when a crash has to be looked at).
inline QString scratch_folder(const char* what) {
    QByteArray pattern = QByteArray("/tmp/talvenor-fuzz-") + what + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return QString::fromLocal8Bit(pattern);
}

inline void write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

inline QByteArray bytes_of(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace talvenor::fuzz
