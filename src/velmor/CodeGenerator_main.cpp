/*
 * Runs the sample program and returns its status as the exit status.
 */
#include "velmor/CodeGenerator.h"

int main(int argc, char** argv) {
    return norvane::velmor::CodeGenerator::main(argc, argv);
}
