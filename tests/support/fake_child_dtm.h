// A HART device DTM below a channel as the channel sees it through the frame: IDtmParameter over
// one configurable parameter document (its DtmDevice with tag and address, its device type's bus
// categories), SetParameters recording every document and, unless scripted to fail or answer
// FALSE, taking it as its new document. A hook runs inside SetParameters.
//
//     auto* child = vkq::test::make_fake<vkq::test::fake_child_dtm>(
//         vkq::test::child_parameters(u"TT-1", 3, std::nullopt, {{kHart, u"required"}}));
//     frame->Script([&](auto& s) { s.dtms[u"C1"] = child->GetUnknown(); });
#pragma once

#include "dtm/koFdtDtmContract.h"
#include "fake_unknown.h"

#include "platform/oleauto.h"
#include "platform/text.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vkq::test {

inline constexpr char16_t kHartBusCategoryText[] = u"036D1498-387B-11D4-86E1-00E0987270B9";

// One bus category of a device type; no communicationType: no CommunicationTypeEntry at all.
struct child_bus_category {
    std::u16string busCategory;
    std::optional<std::u16string> communicationType;
};

// A child's parameter document: tag, SlaveAddress and MasterSlaveBus addresses where given, and
// the bus categories of its device type.
inline std::u16string child_parameters(const std::u16string& tag, std::optional<int> slaveAddress,
                                       std::optional<int> busAddress,
                                       const std::vector<child_bus_category>& categories = {})
{
    std::u16string text = u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMParameterSchema.xml\" "
                          u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
                          u"<DtmDevice fdt:tag=\"" + tag + u"\">";
    if (slaveAddress || busAddress) {
        text += u"<BusInformation>";
        if (slaveAddress)
            text += u"<SlaveAddress slaveAddress=\"" + platform::to_utf16(std::to_string(*slaveAddress)) + u"\"/>";
        if (busAddress)
            text += u"<MasterSlaveBus busAddress=\"" + platform::to_utf16(std::to_string(*busAddress)) + u"\"/>";
        text += u"</BusInformation>";
    }
    text += u"</DtmDevice><fdt:DtmDeviceType><fdt:BusCategories>";
    for (const child_bus_category& category : categories) {
        text += u"<fdt:BusCategory busCategory=\"" + category.busCategory + u"\">";
        if (category.communicationType)
            text += u"<fdt:CommunicationTypeEntry communicationType=\"" + *category.communicationType + u"\"/>";
        text += u"</fdt:BusCategory>";
    }
    text += u"</fdt:BusCategories></fdt:DtmDeviceType></FDT>";
    return text;
}

class fake_child_dtm final : public counted_dispatch<fake_child_dtm, IDtmParameter> {
public:
    explicit fake_child_dtm(std::u16string parameters = {}) : m_document(std::move(parameters)) {}

    IUnknown* GetUnknown() { return static_cast<IDtmParameter*>(this); }

    // ---- Script ------------------------------------------------------------------------------
    void set_document(const std::u16string& document)
    {
        std::lock_guard lock(m_mutex);
        m_document = document;
    }
    std::u16string document() const
    {
        std::lock_guard lock(m_mutex);
        return m_document;
    }
    // GetParameters answers this failure when set.
    HRESULT getFailure = S_OK;
    // SetParameters answers this HRESULT and flag; anything but S_OK and TRUE keeps the document.
    HRESULT setResult = S_OK;
    VARIANT_BOOL setAnswer = VARIANT_TRUE;
    // Runs inside SetParameters, before it answers.
    std::function<void()> onSet;

    std::vector<std::u16string> written() const
    {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    std::vector<std::u16string> paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

    // ---- IDtmParameter -----------------------------------------------------------------------
    HRESULT GetParameters(BSTR path, BSTR* text) override
    {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        std::lock_guard lock(m_mutex);
        m_paths.emplace_back(platform::bstr_view(path));
        if (FAILED(getFailure))
            return getFailure;
        *text = SysAllocStringLen(m_document.data(), static_cast<UINT>(m_document.size()));
        return S_OK;
    }
    HRESULT SetParameters(BSTR path, BSTR text, VARIANT_BOOL* result) override
    {
        if (onSet)
            onSet();
        std::lock_guard lock(m_mutex);
        m_paths.emplace_back(platform::bstr_view(path));
        m_written.emplace_back(platform::bstr_view(text));
        if (result)
            *result = setAnswer;
        if (setResult == S_OK && setAnswer != VARIANT_FALSE)
            m_document.assign(platform::bstr_view(text));
        return setResult;
    }

private:
    mutable std::mutex m_mutex;
    std::u16string m_document;
    std::vector<std::u16string> m_written;
    std::vector<std::u16string> m_paths;
};

}  // namespace vkq::test
