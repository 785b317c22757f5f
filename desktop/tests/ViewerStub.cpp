// A stand-in for the companion viewer: records that it ran, and what it was
// handed, in the file named by HALVANE_VIEWER_STUB_MARK.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* mark = getenv("HALVANE_VIEWER_STUB_MARK");
    if (!mark)
        return 1;
    FILE* file = fopen(mark, "w");
    if (!file)
        return 1;
    fprintf(file, "started with %d arguments\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        fprintf(file, "%s\n", argv[i]);
    return fclose(file) == 0 ? 0 : 1;
}
