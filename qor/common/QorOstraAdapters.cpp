// The runtime's SOAP endpoints: a plain port, a TLS port and a local socket.
#include "qor/common/QorOstra.h"

#include "ostra/AdapterServer.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorListener.h"
#include "qor/common/QorOstraState.h"

namespace {

Pelion::Ref<Ostra::SoapAdapter> httpAdapter;
Pelion::Ref<Ostra::SoapAdapter> httpsAdapter;
Pelion::Ref<Ostra::SoapAdapter> pipeAdapter;

using Handlers = std::vector<Pelion::Ref<Pelion::Soap::BodyHandler>>;

std::string DocumentRoot() {
   std::string root = Qord_GetConfigFilePath("docRoot");
   if (Pelion::Service::Config* config = QorConfig::GetConfig()) {
      Pelion::Ref<Pelion::Service::Config::View> view;
      config->GetRootView(view);
      view->GetString("qord/webServerRoot", root);
   }
   return root;
}

void StartAdapter(bool useTls, int32_t port, const std::string& socketPath,
                  const Handlers& handlers, const Handlers* extraHandlers) {
   Pelion::Service::Logger* runtime = QorOstraState::GetRuntimeLogger();
   const char* secure = useTls ? "Secure " : "";
   try {
      Pelion::Ref<Pelion::System::ServerSocket> listener;
      QorOstra::CreateListener(useTls, port, socketPath, listener);
      const std::string docRoot = DocumentRoot();
      Pelion::Ref<Pelion::Service::Logger> logger;
      Pelion::Service::CreateLogger(runtime, useTls ? "SSL SoapAdapter" : "SoapAdapter", 0, logger);
      Pelion::Ref<Ostra::SoapAdapter> adapter;
      try {
         Ostra::CreateSoapAdapter(logger.Get(), Ostra::GetAdapterServer(), listener.Get(), docRoot,
                                  adapter);
      } catch (const Pelion::NotFoundException&) {
         if (runtime->level >= Pelion::Service::kLogWarning) {
            Pelion::Service::Log(runtime, Pelion::Service::kLogWarning,
                                 "Document root directory not found at %1", docRoot);
         }
         Ostra::CreateSoapAdapter(logger.Get(), Ostra::GetAdapterServer(), listener.Get(), adapter);
      }
      for (const auto& handler : handlers) {
         adapter->AddBodyHandler(handler.Get());
      }
      if (extraHandlers != nullptr) {
         for (const auto& handler : *extraHandlers) {
            adapter->AddDefaultBodyHandler(handler.Get());
         }
      }
      if (useTls) {
         httpsAdapter = adapter;
      } else if (!socketPath.empty()) {
         pipeAdapter = adapter;
      } else {
         httpAdapter = adapter;
      }
      adapter->Start();
   } catch (const Pelion::SystemException& e) {
      Pelion::Service::Log(runtime, Pelion::Service::kLogError,
                           "[QorOstra] Failed to create %1WebService socket: %2", secure, e);
      throw;
   }
   if (runtime->level >= Pelion::Service::kLogInfo) {
      if (socketPath.empty()) {
         Pelion::Service::Log(runtime, Pelion::Service::kLogInfo,
                              "[QorOstra] %1SOAP adapter started on %2 %3", secure, "port", port);
      } else {
         Pelion::Service::Log(runtime, Pelion::Service::kLogInfo,
                              "[QorOstra] %1SOAP adapter started on %2 %3", secure, "named pipe",
                              socketPath);
      }
   }
}

void StopAdapter(Pelion::Ref<Ostra::SoapAdapter>& adapter) {
   if (adapter) {
      adapter->Stop();
      adapter = nullptr;
   }
}

} // namespace

namespace QorOstra {

void StartSoapAdapters(int32_t httpPort, int32_t httpsPort, const std::string& pipePath,
                       const Handlers& handlers, const Handlers* extraHandlers) {
   if (httpPort > 0) {
      StartAdapter(false, httpPort, "", handlers, extraHandlers);
   }
   if (httpsPort >= 1 && Qord_GetSSLContext()) {
      StartAdapter(true, httpsPort, "", handlers, extraHandlers);
   }
   if (!pipePath.empty()) {
      StartAdapter(false, -1, pipePath, handlers, extraHandlers);
   }
   QorOstraState::SetAdaptersStarted();
}

void StopSoapAdapters() {
   StopAdapter(httpAdapter);
   StopAdapter(httpsAdapter);
   StopAdapter(pipeAdapter);
   Ostra::SetAdapterServer(nullptr);
   QorOstraState::ReleaseServiceInstance();
   Pelion::Service::Logger* runtime = QorOstraState::GetRuntimeLogger();
   if (runtime->level >= Pelion::Service::kLogInfo) {
      Pelion::Service::Log(runtime, Pelion::Service::kLogInfo, "[QorOstra] stopped");
   }
}

} // namespace QorOstra
