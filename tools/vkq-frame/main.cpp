// vkq-frame: stands in for the FDT frame application that hosts the terminal's device DTM.
#include <cstdio>
#include <cstring>

namespace {

void print_usage()
{
    std::puts(
        "vkq-frame: the frame stand-in for the VKQ terminal DTM.\n"
        "\n"
        "It loads libvkq_udp_dtm.so, registers it, creates a device DTM and drives it against the\n"
        "terminal simulator vkq-terminal over UDP on 127.0.0.x.\n"
        "\n"
        "This build holds the platform layer only; the DTM session is not available yet.");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage();
        return 0;
    }
    print_usage();
    return 0;
}
