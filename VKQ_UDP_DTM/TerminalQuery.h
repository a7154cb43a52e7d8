// The terminal requests of the configuration control's pages: one request through the page's
// host, its reply read as a number or as a text after the leading "=".
#pragma once

#include "TreeSubDlg.h"
#include "runtime/koFdtText.h"

#include <string>
#include <string_view>

// The number after a reply's leading "=": leading blanks and a sign accepted, conversion stops at
// the first other character, no digits give 0, a value beyond 32 bits saturates; -1 for an empty
// reply or one that does not begin with "=".
LONG ParseTerminalNumber(std::string_view reply);

// The formatted request sent through the host; its reply as ParseTerminalNumber reads it, -1
// without a host.
template <class... A>
LONG QueryTerminalNumber(CToolkitConnection* host, const char* format, const A&... args)
{
    if (!host)
        return -1;
    return ParseTerminalNumber(host->SendCommand(FormatStdString(format, args...)));
}
template <class TPage, class... A>
LONG QueryTerminalNumber(const CTreeSubDlgT<TPage>& page, const char* format, const A&... args)
{
    return QueryTerminalNumber(page.m_pHost, format, args...);
}

// A reply's text after its leading "="; false (text empty) when it does not begin with "=".
inline bool TerminalReplyText(const std::string& reply, std::string& text)
{
    text.clear();
    if (reply.empty() || reply.front() != '=')
        return false;
    text = reply.substr(1);
    return true;
}

// The formatted request sent through the host; text is its reply without the leading "=", empty
// without a host or when the reply does not begin with "=". True when it began with "=".
template <class... A>
bool QueryTerminalText(CToolkitConnection* host, std::string& text, const char* format, const A&... args)
{
    text.clear();
    if (!host)
        return false;
    return TerminalReplyText(host->SendCommand(FormatStdString(format, args...)), text);
}
template <class TPage, class... A>
bool QueryTerminalText(const CTreeSubDlgT<TPage>& page, std::string& text, const char* format, const A&... args)
{
    return QueryTerminalText(page.m_pHost, text, format, args...);
}
