// es1wr-sim: the virtual board, served on a pseudo-terminal (or a real serial port) until quit or a signal.
#include "simoptions.h"
#include "simserver.h"

#include <cstdio>

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (!SimOptions::parse(argc, argv, options, error)) {
        std::fprintf(stderr, "es1wr-sim: %s\n%s", error.c_str(), SimOptions::usage());
        return 2;
    }
    if (options.help) {
        std::fputs(SimOptions::usage(), stdout);
        return 0;
    }
    SimServer server(options);
    return server.run();
}
