/*
 * Runs the self-test of the refusing ring and returns its status.
 */
#include "commons/circularlist/CircularList.h"

int main() {
    return qorvel::circularlist::CircularListInt::main();
}
