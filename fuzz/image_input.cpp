// Any bytes as an image a client imports into the AI-context library: the
// writer refuses them with a structured error or stores an asset whose
// preview it can read back; the project stays usable either way.
#include "writer_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvenor;
    fuzz::gui_app("fuzz_image_input");
    fuzz::OwnedProject project("image");
    fuzz::write_bytes(project.root + "/in.img", fuzz::bytes_of(data, size));
    project.writer->call("doc", Json{{"action", "new"}, {"width", 32}, {"height", 32}});
    try {
        const Json result = project.writer->call(
            "input",
            Json{{"action", "import"}, {"src", "in.img"}, {"edit", project.edit("import")}});
        const Json& asset = result.at("asset");
        fuzz::require(asset.at("w").get<int>() > 0 && asset.at("h").get<int>() > 0,
                      "an imported image has a size");
    } catch (const ::talvenor::core::ToolError&) {
    }
    project.require_usable();
    return 0;
}
