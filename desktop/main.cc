// The desktop application `corvane`.
#include "app/run_shell.h"

int main(int argc, char** argv) { return corvane::desktop::run_shell(argc, argv); }
