// Runs a fuzz target over kept inputs without the fuzzing engine, so a corpus
// can be replayed by an ordinary (sanitized) build with any compiler:
//   replay_<target> <file or folder>...
// Exits non-zero when an input is missing; a broken property aborts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool run_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int ran = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (!entry.is_regular_file()) continue;
                if (!run_file(entry.path())) return 2;
                ++ran;
            }
        } else {
            if (!run_file(arg)) return 2;
            ++ran;
        }
    }
    std::printf("replayed %d inputs\n", ran);
    // An empty corpus proves nothing; treat it as a broken test.
    return ran > 0 ? 0 : 3;
}
