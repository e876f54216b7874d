// kelunpack: prints one of the agent's compressed local state files.
#include "tools/kelunpack/Unpack.h"

#include <iostream>

int main(int argc, char** argv) {
   std::ios::sync_with_stdio(false);
   int status = Kelunpack::Unpack(std::vector<std::string>(argv, argv + argc), std::cout);
   std::cout.flush();
   return std::cout ? status : 1;
}
