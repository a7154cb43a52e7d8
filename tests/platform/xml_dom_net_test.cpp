// Nothing external is fetched: a document naming a DTD, and a schema collection given a URL, on a
// listening local port that would see any attempt.
#include "platform/com.h"
#include "platform/holder.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

// A TCP listener on 127.0.0.1 that tells whether anyone connected.
class listener {
public:
    listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reports
        // which one. On a failure m_port stays 0, which the test checks before it builds a URL.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~listener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int port() const { return m_port; }
    // Loading is synchronous: a connection attempt made during it is already queued.
    bool contacted() const
    {
        // A pending connection makes a listening socket readable, so POLLIN answers without
        // accepting it; with a timeout of 0 poll does not wait.
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace

TEST(XmlDomNet, NoDtdOrSchemaIsFetchedFromTheNetwork)
{
    REQUIRE_PRIVATE_NETWORK();
    listener server;
    ASSERT_NE(server.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/FDT.dtd";
    const std::u16string wide(url.begin(), url.end());

    IXMLDOMDocument2* doc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc)), S_OK);
    // Switched on so that a disabled setting cannot be the reason why nothing is fetched.
    doc->put_resolveExternals(VARIANT_TRUE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The DTD is named but the content does not depend on it, so this load succeeds. The next text
    // uses an external entity in its content and is refused with S_FALSE.
    EXPECT_EQ(doc->loadXML(platform::make_bstr(u"<!DOCTYPE FDT SYSTEM \"" + wide + u"\"><FDT/>").get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(doc->loadXML(platform::make_bstr(u"<!DOCTYPE FDT [<!ENTITY e SYSTEM \"" + wide + u"\">]><FDT>&e;</FDT>").get(), &ok), S_FALSE);

    IXMLDOMSchemaCollection* cache = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_XMLSchemaCache, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMSchemaCollection, reinterpret_cast<void**>(&cache)), S_OK);
    VARIANT location;
    VariantInit(&location);
    location.vt = VT_BSTR;
    auto path = platform::make_bstr(wide);
    location.bstrVal = path.get();
    EXPECT_EQ(cache->add(platform::make_bstr(u"x-schema:FDT.xml").get(), location), INET_E_OBJECT_NOT_FOUND);
    // The struct copy shares the BSTR pointer until bstrVal is replaced; path and dtd_file own the
    // two strings.
    VARIANT file = location;
    auto dtd_file = platform::make_bstr(u"file://127.0.0.1/etc/hostname");
    file.bstrVal = dtd_file.get();
    EXPECT_TRUE(FAILED(cache->add(platform::make_bstr(u"x-schema:Host.xml").get(), file)));

    // Asked last, after both loads and both add calls, so one poll covers them together.
    EXPECT_FALSE(server.contacted());
    cache->Release();
    doc->Release();
}
