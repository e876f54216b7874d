// The application a benchmark runs in: warnings only and no log files, since a benchmark never
// tears its application down.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadHooks.h"
#include "qor/common/QorThreadData.h"
#include "testsupport/ScratchDirectory.h"

#include <string>

namespace BenchApp {

// Starts it from a kel.cfg written in `dir` (read once at start-up, so the folder may go
// after); `settings` goes beside the log settings.
inline void Start(KelTest::ScratchDirectory& dir, const std::string& settings = "") {
   const std::string config = dir.Write(
       "kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot><log><name>bench</name><level>warning"
                  "</level><outputToConsole>false</outputToConsole><outputToFiles>false"
                  "</outputToFiles></log>" +
                      settings + "</ConfigRoot>\n");
   Pelion::System::AddThreadHooks(QorThreadData::Create, QorThreadData::Destroy);
   Pelion::Ref<Pelion::Service::Config> defaults;
   Pelion::Service::CreateScratchConfig(defaults);
   Pelion::Service::InitAppFromFile(defaults.Get(), config);
}

} // namespace BenchApp
