// Process entry of the Linux host. It will boot the application headless;
// for now it only reports its start.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("game-runtime: started\n");
    return 0;
}
