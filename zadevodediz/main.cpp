// The zadevodediz executable.
#include "zadevodediz/tsmain.h"

int main(int argc, char** argv) { return tsMain(argc, argv); }
