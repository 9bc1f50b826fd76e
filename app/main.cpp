// ledgerd: the application server.
#include "app/server_main.h"

int main(int argc, char** argv) { return RunServerMain(argc, argv, nullptr); }
