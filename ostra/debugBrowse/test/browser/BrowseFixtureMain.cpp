// The browser suite's server: the test world on a free loopback port, in an application read
// from the configuration file named on the command line. Prints "PORT <n>" once serving and
// stops when its standard input ends.
#include "ostra/Registration.h"
#include "ostra/debugBrowse/test/BrowseWorld.h"
#include "pelion/core/Config.h"
#include "pelion/main/App.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
   if (argc != 2) {
      std::fprintf(stderr, "usage: %s CONFIG\n", argv[0]);
      return 2;
   }
   Ostra::InitTypes();
   Pelion::Ref<Pelion::Service::Config> defaults;
   Pelion::Service::CreateScratchConfig(defaults);
   Pelion::Service::InitAppFromFile(defaults.Get(), argv[1]);
   BrowseTest::BrowseWorld world;
   // Its entries carry markup that would run script if it reached the page unescaped.
   world.hostile->entries->Append(
       BrowseTest::MakeEntry("<img src=x onerror=\"window.pwned=1\">").Get());
   world.Start();
   std::printf("PORT %d\n", world.port);
   std::fflush(stdout);
   std::string line;
   while (std::getline(std::cin, line)) {
   }
   world.Stop();
   std::fflush(stdout);
   // The pools and the application end with the process.
   _exit(0);
}
