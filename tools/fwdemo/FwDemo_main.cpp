/*
 * Hands the command line to FwDemo::main and returns its exit code.
 */
#include "FwDemo.h"

int main(int argc, char** argv) {
    return norvane::fwdemo::FwDemo::main(argc, argv);
}
