// Command-line parsing of es1wr-sim; most scenario options are control commands run before serving.
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#include "sim/simoptions.h"

#include <algorithm>
#include <charconv>

namespace es1wr {

namespace {
// Turns the argument list into a SimOptions. Parse walks it once: flags that stand alone are
// handled first, then each remaining option takes the next argument as its value, with numbers
// checked through toInt. Settings the simulated board understands as control commands are not
// interpreted here but queued as text, in the order given. Rules that involve two options wait
// until the walk is over, so the order of options on the command line does not matter. A false
// return leaves a message in error and may leave options partly filled.
bool toInt(const std::string& text, long long min, long long max, long long& value) {
    // from_chars takes no leading space or plus sign and stops at the first character that is no
    // digit, so success alone is not enough: "12x" parses as 12, but end then points at the x and
    // the text is refused. Empty text and numbers too large for long long come back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= min && value <= max;
}
} // namespace

// Keep this text in step with the ranges and defaults in parse and SimOptions; nothing ties them
// together but the wording here.
const char* SimOptions::usage() {
    return "usage: es1wr-sim [options]\n"
           "  --link PATH        make PATH a symlink to the pseudo-terminal (point LNKIO_COM1 at it)\n"
           "  --device PATH      serve a real serial device instead of a pseudo-terminal\n"
           "  --mode p2p|ms      line setting of --device (on a pseudo-terminal both modes are served)\n"
           "  --baud RATE        pace the wire both ways at RATE (default: what the program set on the pty; 19200)\n"
           "  --latency MS       turnaround before each reply\n"
           "  --usb-latency MS   hold replies as a USB converter does: until MS after their first byte (1..255)\n"
           "  --usb-buffer N     ... or until N bytes are held (default 62, a full-speed FTDI packet)\n"
           "  --usb-timer first-byte|running  the timer starts with a packet's first byte (default), or ticks all the\n"
           "                     time as on a real chip, so a reply may reach the program in two pieces\n"
           "  --address N        slave address 128..255 (default 128)\n"
           "  --boards N,N,...   several boards on the line, at these addresses (the first takes the other options)\n"
           "  --k N              value of the reply to K (default 1)\n"
           "  --release X.Y      firmware release (default 1.3)\n"
           "  --frame-gap MS     give up a master-slave frame after MS of silence (0: never)\n"
           "  --bit-slot US      a 1-Wire time slot of the boards' work before they answer (default 70; 0: none)\n"
           "  --reset-time US    a 1-Wire reset with its presence pulse (default 960; 0: none)\n"
           "  --collisions count|fail  count and log two ends driving the line at once (the default), or also end\n"
           "                     with exit code 3 when there were any\n"
           "  --control PATH     also take control commands on a Unix socket at PATH\n"
           "  --exec 'COMMAND'   run a control command before serving (repeatable)\n"
           "  --seed N           seed of the noise bytes\n"
           "  --quit-on-eof      end when standard input ends\n"
           "Control commands come one a line on standard input too, unless it is a terminal in whose background\n"
           "the program runs (started with &): that one is left to the shell.\n"
           "  --help, --version\n";
}

// Settings with a single value are overwritten when repeated, so the last one wins, while commands
// accumulate. Parsing goes on after --help and --version, so a later bad argument still makes it
// fail.
bool SimOptions::parse(int argc, char** argv, SimOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--version" || option == "-V") {
            options.version = true;
            continue;
        }
        if (option == "--quit-on-eof") {
            options.quitOnEof = true;
            continue;
        }
        // From here on an option needs a value, so being last is an error. The message depends on
        // the dashes: a final "--link" needs a value, a final "foo" is an unknown argument.
        if (i + 1 >= argc) {
            error = option.rfind("--", 0) == 0 ? option + " needs a value" : "unknown argument " + option;
            return false;
        }
        // The next argument is taken whatever it looks like: "--link --help" makes "--help" the
        // path. The increment also keeps the loop from reading the value as an option.
        const std::string value = argv[++i];
        long long number = 0;
        if (option == "--link") {
            options.linkPath = value;
        } else if (option == "--device") {
            options.devicePath = value;
        } else if (option == "--control") {
            options.controlPath = value;
        } else if (option == "--mode") {
            // Auto is accepted here too. With --device the server turns it into point-to-point;
            // without --device it is the one mode that passes the check at the end.
            if (value == "p2p")
                options.mode = LinkMode::PointToPoint;
            else if (value == "ms")
                options.mode = LinkMode::MasterSlave;
            else if (value == "auto")
                options.mode = LinkMode::Auto;
            else {
                error = "--mode takes p2p, ms or auto";
                return false;
            }
        } else if (option == "--baud" && toInt(value, 50, 4000000, number)) {
            options.baud = static_cast<int>(number);
        } else if (option == "--latency" && toInt(value, 0, 10000, number)) {
            options.latency = std::chrono::milliseconds(number);
        } else if (option == "--usb-latency" && toInt(value, 0, 255, number)) {
            options.usbLatency = std::chrono::milliseconds(number);
        } else if (option == "--usb-buffer" && toInt(value, 1, 4096, number)) {
            options.usbPacket = static_cast<std::size_t>(number);
        } else if (option == "--usb-timer") {
            if (value != "first-byte" && value != "running") {
                error = "--usb-timer takes first-byte or running";
                return false;
            }
            options.usbTimerRunning = value == "running";
        } else if (option == "--frame-gap" && toInt(value, 0, 60000, number)) {
            options.frameGap = std::chrono::milliseconds(number);
        } else if (option == "--bit-slot" && toInt(value, 0, 1000, number)) {
            options.timing.slot = std::chrono::microseconds(number);
        } else if (option == "--reset-time" && toInt(value, 0, 10000, number)) {
            options.timing.reset = std::chrono::microseconds(number);
        } else if (option == "--collisions") {
            if (value != "count" && value != "fail") {
                error = "--collisions takes count or fail";
                return false;
            }
            options.failOnCollision = value == "fail";
        } else if (option == "--seed" && toInt(value, 0, 0xFFFFFFFF, number)) {
            options.seed = static_cast<unsigned>(number);
        } else if (option == "--boards") {
            // A second list is refused rather than merged, because its first address is the one
            // that takes the other options.
            if (!options.boards.empty()) {
                error = "--boards is given once, as a list";
                return false;
            }
            // The bound includes value.size() so that an empty last name is seen. For "128,200" at
            // goes 0, 4, 8 and the loop ends; for "128," it goes 0, 4, and the empty name at 4 is
            // refused by toInt. An empty value fails the same way.
            for (std::size_t at = 0; at <= value.size();) {
                // Without another comma find returns npos, which min cuts down to the end of the
                // text.
                const std::size_t end = std::min(value.find(',', at), value.size());
                const std::string name = value.substr(at, end - at);
                long long address = 0;
                if (!toInt(name, 128, 255, address)) {
                    error = "--boards takes addresses 128..255 separated by commas, not '" + value + "'";
                    return false;
                }
                // Each address must be unique on the line. Addresses before the repeated one have
                // already been added, which is harmless only because the caller gets false.
                for (std::uint8_t taken : options.boards)
                    if (taken == address) {
                        error = "--boards names " + name + " twice";
                        return false;
                    }
                options.boards.push_back(static_cast<std::uint8_t>(address));
                at = end + 1;
            }
        } else if (option == "--address") {
            // The value is not checked here. SimServer::run executes these commands before it
            // opens the port and ends with exit code 2 if a reply does not begin with "ok".
            options.commands.push_back("address " + value);
        } else if (option == "--k") {
            options.commands.push_back("k " + value);
        } else if (option == "--release") {
            options.commands.push_back("release " + value);
        } else if (option == "--exec") {
            options.commands.push_back(value);
        } else {
            // Reached by an unknown name and by a known one whose number was malformed or out of
            // range.
            error = "bad option " + option + " " + value;
            return false;
        }
    }
    // Checked after the loop because --device may come after --mode.
    if (options.devicePath.empty() && options.mode != LinkMode::Auto) {
        error = "--mode is for --device; a pseudo-terminal serves both modes";
        return false;
    }
    if (!options.devicePath.empty() && !options.linkPath.empty()) {
        error = "--link is for the pseudo-terminal, not --device";
        return false;
    }
    return true;
}

} // namespace es1wr
