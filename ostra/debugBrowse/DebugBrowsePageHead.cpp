// The page head: document type, style rules and the four page scripts.
#include "ostra/debugBrowse/DebugBrowsePageHead.h"

#include "ostra/debugBrowse/DebugBrowseRenderer.h"

namespace Ostra {

const char* const kDebugBrowseDoctype =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
    " \"http://www.w3.org/TR/html4/loose.dtd\">";

namespace {

const char* const kPageStyle =
    "body { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 12px; color: #000; "
    "background-color: #fff; margin-left: 2%; margin-right: 2% }\n"
    "a { color: #036; text-decoration: underline }\n"
    "a:visited { color: #036; text-decoration: underline }\n"
    "a:hover { color: #3366AA; text-decoration: none }\n"
    "p.table-title { font-weight: bold; margin: 10px 0 5px 5px }\n"
    "table { border-collapse:collapse; border-top: 1px solid #999; border-left: 1px solid #999; "
    "width: 100% }\n"
    "td, th { font-size: 12px; padding: 5px 10px 5px 10px; border-bottom: 1px solid #999; "
    "border-right: 1px solid #999; vertical-align: top }\n"
    "table.clean { border-top: 0px; border-left: 0px; width: auto }\n"
    "td.clean { padding: 0px 10px 5px 0px; border-bottom: 0px; border-right: 0px }\n"
    "th { background-color: #555555; color: #fff; text-transform: uppercase; font-size: 10px; "
    "text-align: left; white-space: nowrap }\n"
    "tr.title td { background-color: #F0F8FF }\n"
    "span.object { font-size: 150% }\n"
    "span.property { font-size: 125%; padding-left: 1em }\n"
    "td.c1 { width: 1%; text-align: right }\n"
    "td.c2 { width: 1%; text-align: right }\n"
    "span.nav-button { border-top: 1px solid #999; border-left: 1px solid #999; border-right: 1px "
    "solid #999; border-bottom: 0px; padding-left: 1em; padding-right: 1em; margin-right: 5px; "
    "text-decoration: none; cursor: pointer; background-color: #FFF0F0; color: #036; display: "
    "inline; float: left }\n"
    "span.logout-button { float: right; margin-right: 0px }\n"
    "td.header { background: aliceBlue; margin-top: 0px; border-left: 1px solid #999; "
    "border-top: 1px solid #999; border-right: 1px solid #999; border-bottom: 1px solid #999; "
    "padding: 5px 10px 5px 10px; width: 100% }\n"
    "#header-table { padding: 0px; margin: 0px; border: 0px; width: 100% }\n"
    "h1.title { font-size: 100% }\n"
    "ul.noindent { margin-bottom: 0; margin-left: 1em }\n"
    "h1 { font-size: 18px; font-weight: bold; color: #3366AA; margin-bottom: 25px; "
    "padding-bottom: 5px; border-bottom-width: 1px; border-bottom-style: dashed; "
    "border-bottom-color: #95a8a6 }\n"
    "input { font-family:verdana; width:100%; font-size: 12px }\n"
    "textarea { font-family:verdana; width:100%; font-size: 12px }\n"
    "td.header-cont { border: 0px; padding: 0px }\n";

const char* const kPageScript =
    "/* <![CDATA[ */\n"
    "function openMethodInvocationWindow(svcName, moId, method, renderNalva) {\n"
    "   var url = svcName + \"/?moid=\" + escape(moId) + \"&method=\" + method;\n"
    "   if (renderNalva) {\n"
    "      url += \"&nalva=1\";\n"
    "   }\n"
    "   window.open(url, \"methodInvocation\",\n"
    "               \"width=600,height=400,scrollbars=yes,toolbar=yes,resizable=yes\");\n"
    "}\n"
    "function invokeMethod() {\n"
    "   document.forms[\"method\"].submit();\n"
    "}\n"
    "function moreLessPropertyArray(obj) {\n"
    "   var table = obj;\n"
    "   while (table && table.tagName != \"TABLE\") {\n"
    "      table = table.parentNode;\n"
    "   }\n"
    "   if (!table) {\n"
    "      return;\n"
    "   }\n"
    "   var body = table.getElementsByTagName(\"tbody\")[0];\n"
    "   for (; body; body = body.nextElementSibling) {\n"
    "      if (body.tagName != \"TBODY\") {\n"
    "         continue;\n"
    "      }\n"
    "      if (body.style.display == \"none\") {\n"
    "         body.style.display = \"\";\n"
    "         body.toggled = true;\n"
    "      } else if (body.toggled) {\n"
    "         body.style.display = \"none\";\n"
    "      }\n"
    "   }\n"
    "   obj.innerHTML = obj.innerHTML == \"(more...)\" ? \"(less...)\" : \"(more...)\";\n"
    "}\n"
    "function showHideSecretField(obj, nonHiddenText) {\n"
    "   var hidden = \"(click to show)\";\n"
    "   var text = obj.innerHTML;\n"
    "   if (text.length >= hidden.length &&\n"
    "       text.substring(text.length - hidden.length) == hidden) {\n"
    "      obj.innerHTML = nonHiddenText + \" (click to hide)\";\n"
    "   } else {\n"
    "      obj.innerHTML = \"(not shown) (click to show)\";\n"
    "   }\n"
    "}\n"
    "/* ]]> */\n";

} // namespace

void WriteDebugBrowseHead(Pelion::Writer* writer) {
   DebugBrowseWrite(writer, kDebugBrowseDoctype);
   DebugBrowseWrite(writer, "\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                            "charset=utf-8\">\n<html>\n<head>\n<title> Managed Object Browser "
                            "</title>\n<style type=\"text/css\">\n<!--\n");
   DebugBrowseWrite(writer, kPageStyle);
   DebugBrowseWrite(writer, "-->\n</style>\n</head>\n<body>\n<script type=\"text/javascript\">\n");
   DebugBrowseWrite(writer, kPageScript);
   DebugBrowseWrite(writer, "</script>\n");
}

void WriteDebugBrowseTail(Pelion::Writer* writer) {
   DebugBrowseWrite(writer, "  </body></html>");
}

} // namespace Ostra
