// Fakes of the optional device interfaces and of the device DTM's interfaces that the handler's
// device access and transfers ask their object for, and a fixture that offers them on a test owner
// beside a named-list store. Each fake logs its calls into the owner's ordered log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "param/koParamDeviceAccess.h"
#include "param_list_fixture.h"
#include "fake_unknown.h"
#include "param_test_owner.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace param_device_fixture {

using platform::unique_variant;
using vkq::test::param_test_owner;

inline std::string narrow(BSTR text) { return text ? platform::to_utf8(platform::bstr_view(text)) : "(null)"; }

inline std::string id_text(const VARIANT& id)
{
    ULONG n = 0;
    return SUCCEEDED(VariantToUInt(&id, &n)) ? std::to_string(n) : "?";
}

// The members of a list as numbers ("-" when the list does not exist).
inline std::string members_of(IkoFDTParamList* lists, const VARIANT& name)
{
    VARIANT_BOOL exists = VARIANT_FALSE, ok = VARIANT_FALSE;
    lists->ListExists(name, &exists, &ok);
    if (!exists)
        return "-";
    unique_variant members;
    lists->GetMembers(name, members.get(), &ok);
    std::string out;
    for (const auto& m : param_list_fixture::elements(*members.get()))
        out += (out.empty() ? "" : ",") + id_text(m);
    return out;
}

// The three device interfaces in one object.
class fake_device final : public vkq::test::counted_dispatch<fake_device, IDeviceParameterAccess, IDeviceParameterIo,
                                                              IDeviceDataSetTransfer> {
public:
    fake_device(param_test_owner& owner, IkoFDTParamList* lists) : m_owner(owner), m_lists(lists) {}

    HRESULT SetCommunication(IUnknown*) override { return S_OK; }
    HRESULT ReadParameterRequest(VARIANT id, VARIANT_BOOL* result) override
    {
        m_owner.record("device ReadParameterRequest " + id_text(id));
        *result = answer;
        return result_hr;
    }
    HRESULT WriteParameterRequest(VARIANT id, VARIANT, VARIANT_BOOL* result) override
    {
        m_owner.record("device WriteParameterRequest " + id_text(id));
        *result = answer;
        return result_hr;
    }
    HRESULT ReadParameter(VARIANT id, VARIANT_BOOL* result) override
    {
        m_owner.record("device ReadParameter " + id_text(id));
        *result = answer;
        return result_hr;
    }
    HRESULT WriteParameter(VARIANT id, VARIANT, VARIANT_BOOL* result) override
    {
        m_owner.record("device WriteParameter " + id_text(id));
        *result = answer;
        return result_hr;
    }
    // The data-set calls log the list they were handed: its name's form, its members, the flag and
    // the invoke id.
    HRESULT ReadDataSet(VARIANT name, BSTR invokeId, LONG flag, VARIANT_BOOL* result) override
    {
        return DataSet("ReadDataSet", name, invokeId, flag, result);
    }
    HRESULT WriteDataSet(VARIANT name, BSTR invokeId, LONG flag, VARIANT_BOOL* result) override
    {
        return DataSet("WriteDataSet", name, invokeId, flag, result);
    }
    HRESULT CancelTransfer(BSTR invokeId, VARIANT_BOOL* result) override
    {
        m_owner.record("device CancelTransfer " + narrow(invokeId));
        *result = answer;
        return result_hr;
    }

    VARIANT_BOOL answer = VARIANT_TRUE;
    HRESULT result_hr = S_OK;
    unique_variant lastDataSet;  // the name the last data-set call was handed

private:
    HRESULT DataSet(const char* what, const VARIANT& name, BSTR invokeId, LONG flag, VARIANT_BOOL* result)
    {
        VariantCopy(lastDataSet.get(), &name);
        const bool guid = name.vt == VT_BSTR && SysStringLen(name.bstrVal) == 36;
        m_owner.record(std::string("device ") + what + (guid ? " guid" : " other") + " [" +
                       members_of(m_lists, name) + "] " + std::to_string(flag) + " " + narrow(invokeId));
        *result = answer;
        return result_hr;
    }

    param_test_owner& m_owner;
    IkoFDTParamList* m_lists;
};

// The device DTM's IkoFdtBaseDTM and IkoFdtDtmEvents as the handler reaches them: the state is the
// owner's, events are logged ("dtm event <id> <data>") and answered by on_event.
class fake_base_dtm final : public vkq::test::counted_dispatch<fake_base_dtm, IkoFdtBaseDTM, IkoFdtDtmEvents> {
public:
    explicit fake_base_dtm(param_test_owner& owner) : m_owner(owner) {}

    HRESULT before_table(REFIID riid, void**) { return riid == IID_IkoFdtDtmEvents && !offerEvents ? E_NOINTERFACE : S_FALSE; }

    HRESULT GetSystemTag(BSTR* tag) override
    {
        *tag = SysAllocString(u"DTM");
        return S_OK;
    }
    HRESULT GetState(LONG* state) override { return m_owner.GetState(state); }
    HRESULT SetState(LONG state) override
    {
        m_owner.state = state;
        return S_OK;
    }
    HRESULT ReportProgress(BSTR title, SHORT percent, VARIANT_BOOL show) override
    {
        m_owner.record("dtm progress '" + narrow(title) + "' " + std::to_string(percent) +
                       (show ? " shown" : " hidden"));
        return S_OK;
    }
    HRESULT FlushPendingTraces() override { return S_FALSE; }
    HRESULT PostOnlineParamData(DWORD, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT PostRecordToDtmThread(DWORD, CkoVAPacker*) override { return E_NOTIMPL; }
    HRESULT FireDtmEvent(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetLanguage(LCID* lcid) override
    {
        *lcid = 1033;
        return S_OK;
    }

    HRESULT OnDtmEvent(VARIANT eventId, VARIANT data) override
    {
        std::string text;
        if (data.vt == VT_BSTR)
            text = "'" + narrow(data.bstrVal) + "'";
        else if (data.vt == VT_I2)
            text = std::to_string(data.iVal);
        else
            text = id_text(data);
        m_owner.record("dtm event " + id_text(eventId) + " " + text);
        return on_event ? on_event(id_text(eventId), data) : S_OK;
    }

    bool offerEvents = true;
    std::function<HRESULT(const std::string&, const VARIANT&)> on_event;

private:
    param_test_owner& m_owner;
};

// The six access callbacks of P_WATCHED: each logs "callback <phase> <id>" and answers
// callback_result.
inline std::atomic<HRESULT> callback_result{S_OK};
template <int Phase>
HRESULT access_callback(IkoFdtParameterHandler4* context, DWORD id)
{
    static_cast<param_test_owner*>(context)->record("callback " + std::to_string(Phase) + " " + std::to_string(id));
    return callback_result.load();
}

// A test owner with the terminal's rows plus device parameters (kind 1) of ids 200 to 203 with the
// flags 0x71, 0x61, 0x51, 0x31, and a list store, device interfaces and DTM interfaces that each
// test offers as it needs them.
class DeviceFixture : public ::testing::Test {
protected:
    static constexpr ULONG P_BOTH = 200;      // 0x71: read, write, data set
    static constexpr ULONG P_WRITE = 201;     // 0x61: write, data set
    static constexpr ULONG P_READ = 202;      // 0x51: read, data set
    static constexpr ULONG P_NEITHER = 203;   // 0x31: read, write, not in the data set
    static constexpr ULONG P_WATCHED = 204;   // 0x71 with all six access callbacks
    static constexpr ULONG P_LOCAL = 1006;    // kind 0 (the terminal address), 0x30

    void SetUp() override
    {
        CParamCollection fresh;
        owner->define_terminal_parameters_into(&fresh);
        const ULONG flags[] = {0x71, 0x61, 0x51, 0x31};
        for (ULONG i = 0; i < 4; ++i)
            owner->AddNumericParameter(&fresh, 1, P_BOTH + i, static_cast<LONG>(i), "dev", 0, VT_UI1, 0, 100, 0, 5,
                                       TRUE, flags[i]);
        owner->AddNumericParameter(&fresh, 1, P_WATCHED, 9, "watched", 0, VT_UI1, 0, 100, 0, 5, TRUE, 0x71, 1, 0,
                                   nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, nullptr, &access_callback<5>,
                                   &access_callback<1>, &access_callback<3>, &access_callback<6>,
                                   &access_callback<2>, &access_callback<4>);
        owner->SwapParamCollection(fresh);
        callback_result = S_OK;
        owner->clear_records();
    }

    void offer_lists() { owner->offer(IID_IkoFDTParamList, static_cast<IkoFDTParamList*>(&lists)); }
    void offer_device()
    {
        owner->offer(IID_IDeviceParameterAccess, static_cast<IDeviceParameterAccess*>(&device));
        owner->offer(IID_IDeviceParameterIo, static_cast<IDeviceParameterIo*>(&device));
        owner->offer(IID_IDeviceDataSetTransfer, static_cast<IDeviceDataSetTransfer*>(&device));
    }
    void offer_dtm() { owner->offer(IID_IkoFdtBaseDTM, static_cast<IkoFdtBaseDTM*>(&dtm)); }
    void offer_events() { owner->offer(IID_IkoFdtDtmEvents, static_cast<IkoFdtDtmEvents*>(&dtm)); }
    void offer_all()
    {
        offer_lists();
        offer_device();
        offer_dtm();
        offer_events();
    }

    // The log entries that begin with prefix.
    std::vector<std::string> log_of(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : owner->log())
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e);
        return out;
    }

    DWORD flags_of(ULONG id)
    {
        ParInfo record;
        owner->GetParInfoFields(id, PIF_FLAGS, &record);
        return record.flags;
    }

    // Lists in the store without base, by name.
    std::vector<std::u16string> list_names()
    {
        unique_variant names;
        VARIANT_BOOL ok = VARIANT_FALSE;
        lists.GetDerivedListNames(kofdt::kEmptyVariant, names.get(), &ok);
        return param_list_fixture::names(*names.get());
    }

    vkq::test::param_test_owner_ptr owner = param_test_owner::create();
    param_list_fixture::TestLists lists;
    fake_device device{*owner, &lists};
    fake_base_dtm dtm{*owner};
};

}  // namespace param_device_fixture
