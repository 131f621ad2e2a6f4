/*
 * Runs the self-test of the self-trimming ring and returns its status.
 */
#include "commons/circularlist/CircularList.h"

int main() {
    return qorvel::circularlist::CircularListIntAutoDelete::main();
}
