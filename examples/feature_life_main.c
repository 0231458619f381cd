/* The main job: a feature's whole life against the simulated daemon.
 *
 *   feature_life            the daemon reachable
 *   feature_life --faults   the fault side
 */
#include <stdio.h>
#include <string.h>

#include "feature_life.h"

int main(int argc, char **argv) {
    if (argc > 2 || (argc == 2 && strcmp(argv[1], "--faults") != 0)) {
        fprintf(stderr, "usage: %s [--faults]\n", argv[0]);
        return 2;
    }
    const int failed = argc == 2 ? feature_life_faults() : feature_life_walk();
    return failed == 0 ? 0 : 1;
}
