#include "host/desktop_host.h"

#include <cstdio>

namespace tavrin {

int run_desktop_host(const std::string&) {
    std::fputs("tavrin: the desktop window is not available in this build\n", stderr);
    return 1;
}

}  // namespace tavrin
