// The signature elements as a DOM subtree, and signing them over the canonical forms.
#include "pelion/xml/security/SecuritySignature.h"

#include "pelion/core/Base64.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/security/SecurityAlgorithms.h"
#include "pelion/xml/security/SecurityCanonicalizer.h"
#include "pelion/xml/security/SecurityCrypto.h"

namespace Pelion::Xml::Security {

namespace {

// Builds the Signature element as a detached subtree and fills in its digests and signature value
// when Sign runs. SignatureImpl and its reference objects hold Refs to nodes of that one subtree,
// so adding references, transforms or key information edits it in place. Sign climbs from the
// context element to the top of its tree, has each reference look up its target by Id and store
// the digest, and then signs SignedInfo with those digests inside. Values go stale if a signed
// element or SignedInfo changes afterwards.
void RequireAlgorithm(const std::string& given, const char* known, const char* what) {
   if (given != known) {
      throw InvalidArgumentException("Unsupported " + std::string(what) + " " + given);
   }
}

Ref<ElementNode> AppendElement(ElementNode& parent, const std::string& prefix, const char* name) {
   Ref<ElementNode> element;
   CreateElementNode(prefix, name, element);
   parent.AppendChildElement(element.Get());
   return element;
}

Ref<ElementNode> AppendAlgorithmElement(ElementNode& parent, const std::string& prefix,
                                        const char* name, const std::string& algorithm) {
   Ref<ElementNode> element = AppendElement(parent, prefix, name);
   element->SetAttribute("Algorithm", algorithm);
   return element;
}

// Removes the old children first, so signing a second time replaces a value instead of appending
// to it.
void SetText(ElementNode& element, const std::string& text) {
   while (element.GetFirstChild() != nullptr) {
      element.RemoveChild(element.GetFirstChild());
   }
   Ref<TextNode> node;
   CreateTextNode(node);
   node->SetText(text);
   element.AppendChildText(node.Get());
}

// The one element below `top` whose wsu:Id is `id`.
const ElementNode& FindById(const Node& top, const std::string& id) {
   const ElementNode* found = nullptr;
   // The attribute is looked up by namespace URI, so the prefix a document binds to that namespace
   // does not matter.
   const std::pair<std::string, std::string> idName{kUtilityNamespace, "Id"};
   const Node* node = &top;
   while (node != nullptr) {
      if (node->GetNodeType() == ELEMENT_NODE) {
         const auto* element = dynamic_cast<const ElementNode*>(node);
         std::string value;
         if (element->GetAttributeNS(idName, value) && value == id) {
            // The walk goes on after a match so that a duplicate is noticed; stopping at the first
            // would leave it unclear which element the reference means.
            if (found != nullptr) {
               throw InvalidArgumentException("More than one element with Id " + id);
            }
            found = element;
         }
      }
      // Document order without recursion.
      if (node->GetFirstChild() != nullptr) {
         node = node->GetFirstChild();
         continue;
      }
      // From a leaf, climb to the nearest node with a next sibling; arriving at top ends the walk.
      // In <r><a><b/></a><c/></r>, b has no sibling, so the climb stops at a and moves on to c;
      // from c it reaches r and finishes.
      while (node != &top && node->GetNextSibling() == nullptr) {
         node = node->GetParent();
      }
      node = node == &top ? nullptr : node->GetNextSibling();
   }
   if (found == nullptr) {
      throw InvalidArgumentException("No element with Id " + id);
   }
   return *found;
}

class SignatureReferenceImpl : public SignatureReference, public ObjectImpl {
public:
   // The URI must already be checked to be "#" plus at least one character, as AddReference does;
   // "#body" gives the id "body". DigestValue stays empty until FillDigest.
   SignatureReferenceImpl(ElementNode& signedInfo, const std::string& prefix,
                          const std::string& uri, const std::string& digestMethod)
       : prefix(prefix), id(uri.substr(1)) {
      reference = AppendElement(signedInfo, prefix, "Reference");
      reference->SetAttribute("URI", uri);
      digestMethodElement =
          AppendAlgorithmElement(*reference, prefix, "DigestMethod", digestMethod);
      digestValue = AppendElement(*reference, prefix, "DigestValue");
   }

   void AddTransform(const std::string& algorithm) override {
      RequireAlgorithm(algorithm, kExclusiveC14N, "transform");
      if (!transforms) {
         // Transforms precede DigestMethod, and an empty one is not allowed.
         CreateElementNode(prefix, "Transforms", transforms);
         reference->InsertBefore(transforms.Get(), digestMethodElement.Get());
      }
      AppendAlgorithmElement(*transforms, prefix, "Transform", algorithm);
   }

   // Every transform known here is the exclusive form, and applying it again changes
   // nothing, so one pass gives the bytes to digest.
   void FillDigest(const Node& top) {
      // Without a listed transform, the signature standard has verifiers apply inclusive canonical
      // XML, whose bytes can differ from the exclusive form digested here.
      if (!transforms) {
         throw InvalidArgumentException("Reference #" + id + " has no transform");
      }
      std::string canonical;
      CanonicalizeExclusive(FindById(top, id), canonical);
      SetText(*digestValue, Base64Encode(DigestSha1(canonical)));
   }

private:
   const std::string prefix;
   const std::string id;
   Ref<ElementNode> reference;
   Ref<ElementNode> transforms;
   Ref<ElementNode> digestMethodElement;
   Ref<ElementNode> digestValue;
};

class SignatureImpl : public Signature, public ObjectImpl {
public:
   SignatureImpl(ElementNode* contextElement, const std::string& c14nMethod,
                 const std::string& sigMethod, const std::string& prefix)
       : context(contextElement), prefix(prefix) {
      CreateElementNode(prefix, "Signature", signature);
      // An empty prefix declares the default namespace. SignedInfo inherits this declaration,
      // which lets CanonicalizeExclusive resolve its prefix.
      signature->SetAttribute(prefix.empty() ? "xmlns" : "xmlns:" + prefix, kSignatureNamespace);
      signedInfo = AppendElement(*signature, prefix, "SignedInfo");
      AppendAlgorithmElement(*signedInfo, prefix, "CanonicalizationMethod", c14nMethod);
      AppendAlgorithmElement(*signedInfo, prefix, "SignatureMethod", sigMethod);
      signatureValue = AppendElement(*signature, prefix, "SignatureValue");
   }

   void AddReference(const std::string& uri, const std::string& digestMethod,
                     const std::vector<std::string>* transforms,
                     Ref<SignatureReference>& out) override {
      if (uri.size() < 2 || uri[0] != '#') {
         throw InvalidArgumentException("Unsupported reference URI " + uri);
      }
      RequireAlgorithm(digestMethod, kSha1, "digest method");
      // All transforms are checked before anything is built, because the constructor below already
      // appends to SignedInfo. A bad second transform would otherwise leave half a Reference
      // behind.
      if (transforms != nullptr) {
         for (const std::string& transform : *transforms) {
            RequireAlgorithm(transform, kExclusiveC14N, "transform");
         }
      }
      Ref<SignatureReferenceImpl> reference =
          new SignatureReferenceImpl(*signedInfo, prefix, uri, digestMethod);
      if (transforms != nullptr) {
         for (const std::string& transform : *transforms) {
            reference->AddTransform(transform);
         }
      }
      // The caller and this list share one object, so transforms added later through the caller's
      // Ref still count when signing.
      references.push_back(reference);
      out = reference;
   }

   void SetKeyInfo(ElementNode* element) override {
      if (element == nullptr) {
         throw InvalidArgumentException("No key information element");
      }
      // The first call creates KeyInfo, which lands after the SignatureValue made in the
      // constructor; later calls reuse it and swap its content.
      if (!keyInfo) {
         keyInfo = AppendElement(*signature, prefix, "KeyInfo");
      }
      while (keyInfo->GetFirstChild() != nullptr) {
         keyInfo->RemoveChild(keyInfo->GetFirstChild());
      }
      keyInfo->AppendChildElement(element);
   }

   ElementNode* GetElement() const override { return signature.Get(); }

   void Sign(const Crypto::PrivateKey* privateKey) override {
      // An unusable key fails before any value changes.
      EVP_PKEY* key = RsaSigningKey(privateKey);
      // The top is found at signing time, not at creation, so the search covers elements added to
      // the tree in between.
      const Node* top = context.Get();
      while (top->GetParent() != nullptr) {
         top = top->GetParent();
      }
      // Digests must be filled before SignedInfo is canonicalized below, since their text is part
      // of the signed bytes.
      for (const auto& reference : references) {
         reference->FillDigest(*top);
      }
      std::string canonical;
      CanonicalizeExclusive(*signedInfo, canonical);
      SetText(*signatureValue, Base64Encode(SignRsaSha256(key, canonical)));
   }

private:
   const Ref<ElementNode> context;
   const std::string prefix;
   Ref<ElementNode> signature;
   Ref<ElementNode> signedInfo;
   Ref<ElementNode> signatureValue;
   Ref<ElementNode> keyInfo;
   std::vector<Ref<SignatureReferenceImpl>> references;
};

} // namespace

void CreateSignature(ElementNode* contextElement, const std::string& c14nMethod,
                     const std::string& sigMethod, const std::string& prefix, Ref<Signature>& out) {
   if (contextElement == nullptr) {
      throw InvalidArgumentException("No context element");
   }
   // Both checks come before the assignment, so a refused algorithm leaves out as it was.
   RequireAlgorithm(c14nMethod, kExclusiveC14N, "canonicalization method");
   RequireAlgorithm(sigMethod, kRsaSha256, "signature method");
   out = new SignatureImpl(contextElement, c14nMethod, sigMethod, prefix);
}

} // namespace Pelion::Xml::Security
