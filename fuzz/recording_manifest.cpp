// Any bytes as a recording's manifest, read by the app to replay and export
// it: a RecordingError or a recording, never a crash.
#include <system_error>

#include "recording/files/recording_files.h"
#include "recording/recording_error.h"
#include "temp_project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvenor;
    static const QString root = fuzz::scratch_folder("recording");
    const QString manifest = root + "/.talvenor/recordings/r1/manifest.json";
    fuzz::write_bytes(manifest, fuzz::bytes_of(data, size));
    try {
        (void)load_recording(root, manifest);
    } catch (const std::invalid_argument&) {  // RecordingError and parse refusals
    } catch (const std::system_error&) {
    }
    return 0;
}
