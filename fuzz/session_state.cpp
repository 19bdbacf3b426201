// The session reader and the state view over one hostile session file. The
// project around it holds a few real artifacts (a preview, a scene and a pixel
// source) so that references the fuzzer keeps intact reach the verifying and
// validating code, not only the path checks.
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "base/json.h"
#include "base/sha256.h"
#include "fuzz_support.h"
#include "store/native_session.h"
#include "store/state_record.h"

namespace {

QString write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
    return path;
}

// One project for the whole run; only its session file changes per input.
QString project_session() {
    static const QString session = []() -> QString {
        char pattern[] = "/tmp/talvenor-fuzz-session-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        const QString root = QString::fromLocal8Bit(pattern);
        QDir().mkpath(root + "/.talvenor/native");
        QDir().mkpath(root + "/art");
        write_file(root + "/art/preview.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
        write_file(
            root + "/art/scene.json",
            R"({"mode":"vector","doc":"d1","rev":1,"objects":[{"id":"o1","kind":"text","text":"hi"}]})");
        write_file(
            root + "/art/doc.pixel.json",
            R"({"kind":"talvenor.pixel","v":1,"canvas":[2,1],"palette":["#00000000","#ff0000ff"],)"
            R"("transparent_index":0,"layers":[{"id":"bg","name":"B","visible":true}],)"
            R"("frames":[{"id":"f1","duration_ms":100,"cels":{"bg":[0,1]}}]})");
        return root + "/.talvenor/native/session.json";
    }();
    return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvenor;
    const QString path = project_session();
    write_file(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // Refusals of the reader's own kinds are the expected outcome of most
    // inputs; anything else escapes and is reported as a crash.
    try {
        NativeSession session(path);
        const StateRecord record = session.state(std::nullopt, true);
        fuzz::require(!record.editable || record.snapshot_ready, "an editable record is ready");
        for (const Json& entry : session.data().value("revisions", Json::array())) {
            const Json* rev = member(entry, "rev");
            if (!rev || !is_strict_integer(*rev)) continue;
            try {
                const StateRecord past = session.state(strict_int64(*rev), true);
                fuzz::require(!past.editable, "a past revision is never editable");
            } catch (const std::system_error&) {
            } catch (const std::invalid_argument&) {  // session, contract and parse refusals
            }
        }
    } catch (const std::system_error&) {
    } catch (const std::invalid_argument&) {  // session, contract and parse refusals
    }
    return 0;
}
