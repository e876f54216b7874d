// A configuration held in a string, installed for the typed reads while it lives.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/main/XmlConfig.h"
#include "qor/common/QorConfig.h"

#include <string>

namespace QorTest {

// `body` goes inside the document's root element.
class StringConfig {
public:
   explicit StringConfig(const std::string& body)
       : text("<?xml version=\"1.0\"?>\n<ConfigRoot>" + body + "</ConfigRoot>\n") {
      Pelion::Service::CreateXmlConfigFromString(&text, config);
      config->Load();
      previous = QorConfig::SetConfig(config.Get());
   }
   ~StringConfig() { QorConfig::SetConfig(previous); }
   StringConfig(const StringConfig&) = delete;
   StringConfig& operator=(const StringConfig&) = delete;

   std::string text;
   Pelion::Ref<Pelion::Service::Config> config;
   Pelion::Service::Config* previous = nullptr;
};

} // namespace QorTest
