/*
 * Hands the arguments after the program name, the standard streams and the terminal check to
 * RunQrTool.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/QrTool.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunQrTool(args, std::cin, std::cout, std::cerr, isatty(STDOUT_FILENO) != 0);
}
