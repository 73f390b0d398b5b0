// Writes the synthetic game build into a folder:
//   bench_gen_build <folder> [MiB]
#include <cstdio>
#include <cstdlib>

#include "synthetic_build.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [MiB]\n", argv[0]);
        return 2;
    }
    quorvel::bench::SyntheticBuildOptions options;
    // Without a second argument the options keep their own default size. The argument is in MiB,
    // so 64 becomes 64 << 20, or 67,108,864 bytes.
    if (argc > 2) options.total_bytes = std::strtoull(argv[2], nullptr, 10) << 20;
    auto summary = quorvel::bench::generate_synthetic_build(argv[1], options);
    std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(summary.files),
                static_cast<unsigned long long>(summary.bytes));
}
