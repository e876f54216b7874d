// The mapping between configuration nodes and the elements of the configuration file.
#pragma once

#include "pelion/core/ConfigBase.h"
#include "pelion/core/Ref.h"
#include "pelion/xml/ElementNode.h"

#include <string>

namespace Pelion::Service::XmlConfigFormat {

// Adds what `xml` holds to `parent`: an element becomes a child node (its "id" attribute
// its id; an element with no content the empty value), text the value, with surrounding
// blanks and then one pair of enclosing double quotes removed. Other kinds are skipped.
// FileFormatException for text beside elements, for repeated (name, id) pairs and for
// elements nested more than 1000 deep.
void BuildConfigNode(const Xml::Node& xml, ConfigBase::Node& parent);

// An element `elementName` for `node` and, recursively, its children in key order. A value
// whose edges are blanks or quotes is enclosed in an extra pair of double quotes so that the
// reader gives it back unchanged.
void ConvertConfigNode(const ConfigBase::Node& node, const std::string& elementName,
                       Ref<Xml::ElementNode>& out);

} // namespace Pelion::Service::XmlConfigFormat
