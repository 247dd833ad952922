// Vexa: until the main window exists the program only names itself.
#include <cstdio>

int main() {
    std::printf("Vexa 6.9\nThe main window is not built yet; exiting.\n");
    return 0;
}
