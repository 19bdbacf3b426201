// Any bytes as the manifest of a bundle folder that also holds a valid scene:
// the app's staging copy and the writer's loader both refuse it or accept it
// without reading anything the manifest does not list, and neither crashes.
#include <system_error>

#include "bundles.h"
#include "store/bundle_workspace.h"
#include "writer_fixture.h"

namespace {

const QByteArray kScene =
    R"({"mode":"vector","doc":"d1","rev":1,"objects":[{"id":"o1","kind":"text","text":"hi"}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvenor;
    fuzz::gui_app("fuzz_bundle_manifest");
    fuzz::OwnedProject project("bundle");
    const QString bundle = project.root + "/b.talvenor";
    fuzz::write_bytes(bundle + "/scene.json", kScene);
    fuzz::write_bytes(bundle + "/manifest.json", fuzz::bytes_of(data, size));
    try {
        (void)core::load_bundle(project.store, "b.talvenor");
    } catch (const ::talvenor::core::ToolError&) {
    }
    const QString copies = project.root + "/copies";
    QDir().mkpath(copies);
    try {
        const auto staged = stage_bundle(bundle, copies);
        fuzz::require(staged.first.startsWith(copies), "the copy stays in the copies folder");
    } catch (const std::invalid_argument&) {  // session and manifest refusals
    } catch (const std::system_error&) {
    }
    project.require_usable();
    return 0;
}
