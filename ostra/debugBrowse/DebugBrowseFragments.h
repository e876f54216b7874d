// Fixed pieces of markup that several of the browser's writers share.
#pragma once

namespace Ostra::DebugBrowseFragment {

inline constexpr const char* kArrayStart = "<table class=\"clean\"><tbody>";
// In front of the sixth element: the rest stays hidden until "(more...)" is clicked.
inline constexpr const char* kArrayFold =
    "</tbody><tfoot><tr><td class=\"clean\"><a href=\"\" onclick=\"moreLessPropertyArray(this); "
    "return false\">(more...)</a></td></tr></tfoot><tbody style=\"display:none;\">";
inline constexpr const char* kArrayEnd = "</tbody></table>";
inline constexpr int kArrayFoldIndex = 5;
inline constexpr const char* kDataObjectTableHead =
    "<table summary=\"Table of properties for this Data Object\"> <tr> <th>Name</th> "
    "<th>Type</th> <th>Value</th> </tr>";

} // namespace Ostra::DebugBrowseFragment
