// Terminal discovery for the configuration page's search: a request broadcast on UDP port 990
// and the addresses that terminals announce in their replies, gathered for a window of time.
// Nothing here uses the terminal protocol of port 991, a DTM or a parameter.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Discovery protocol
// ---------------------------------------------------------------------------------------------
inline constexpr unsigned short DISCOVERY_UDP_PORT = 990;
// The request, sent as its 14 bytes without a NUL.
inline constexpr char DISCOVERY_REQUEST[] = "WhereAreYou.01";
inline constexpr size_t DISCOVERY_REQUEST_LENGTH = sizeof DISCOVERY_REQUEST - 1;
// The first 14 bytes of a reply: the first 12 compared without regard to case, "02" exactly
// ("01" is a request, ours heard back among them). Bytes 14 to 29 are not read; the address text
// "%u.%u.%u.%u" runs from byte 30 to the end.
inline constexpr char DISCOVERY_REPLY[] = "WhereAreYou.02";
inline constexpr size_t DISCOVERY_REPLY_MARK_LENGTH = sizeof DISCOVERY_REPLY - 1;
inline constexpr size_t DISCOVERY_REPLY_CASELESS_LENGTH = 12;
inline constexpr size_t DISCOVERY_REPLY_ADDRESS_OFFSET = 30;
inline constexpr int DISCOVERY_RECEIVE_BUFFER_SIZE = 1024;
// How long the search gathers replies unless its caller says otherwise.
inline constexpr DWORD DISCOVERY_WINDOW_MS = 2000;

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------

// The address a reply announces, in host order (first octet most significant), each number
// taken modulo 256 and any text after the fourth ignored; false for every other datagram. Reads
// the `size` bytes of the datagram and nothing beyond them.
bool ParseDiscoveryReply(const char* datagram, size_t size, DWORD* address);

// Broadcasts the request to every interface that is up, can broadcast and is not a loopback, and
// to 255.255.255.255, then gathers for windowMs the announced addresses: appended in the order of
// their first reply, each once. Blocks the calling thread for the whole window, without
// dispatching messages; ends early only when receiving fails. Adds nothing when Windows Sockets
// cannot start or port 990 cannot be bound; everything it took is released on every way out.
void DiscoverTerminals(std::vector<DWORD>& addresses, DWORD windowMs = DISCOVERY_WINDOW_MS);
