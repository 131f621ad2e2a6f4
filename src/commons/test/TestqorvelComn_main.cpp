/*
 * Passes the arguments after the program name to the split check.
 */
#include "commons/test/TestqorvelComn.h"

#include <cstdio>

int main(int argc, char** argv) {
    const int rc = qorvel::test::TestqorvelComn::main({argv + 1, argv + argc});
    std::fflush(stdout);
    return rc;
}
