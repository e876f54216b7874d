// Holder-of-key signing of a finished request envelope: an XML signature over its timestamp
// and body that points at the SAML token.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "pelion/xml/XMLParserPool.h"

namespace Pelion::Crypto {
class PrivateKey;
}

namespace Ostra {

// Sign may run on several threads at once.
class RequestSigner : public Pelion::ObjectImpl {
public:
   RequestSigner();

   // Reads a whole envelope whose header holds wsse:Security with the assertion and the
   // timestamp, signs it with `signingKey` and writes the signed envelope. InvalidArgument-
   // Exception "Missing ... element" (or "Missing Assertion ID attribute") for a piece that is
   // not there; parser, signature and writer failures pass unchanged. Nothing is written
   // unless signing succeeded.
   void Sign(Pelion::Reader& envelopeReader, const Pelion::Crypto::PrivateKey* signingKey,
             Pelion::Writer& requestWriter);

private:
   Pelion::Ref<Pelion::Xml::XMLParserPool> parsers;
};

} // namespace Ostra
