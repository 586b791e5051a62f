// The OPC declarations are complete: objects that implement every OPC
// interface with empty methods build, and each interface is reachable
// through QueryInterface with its method table in place.
#include <gtest/gtest.h>

#include "Com_Categories.h"
#include "Com_Opc.h"
#include "ComTestSupport.h"

using namespace comtest;

namespace {

// Joins five server-side interfaces in one object. Each base brings its own method table, so a
// pointer to one base differs from a pointer to the next, and a cast to the right base is needed
// before a caller may use it. `override` on each method turns a parameter list that no longer
// matches the declarations into a build error here.
class EmptyServer : public Com_ObjectRoot,
                    public IOPCServer,
                    public IOPCCommon,
                    public IOPCItemProperties,
                    public IOPCBrowseServerAddressSpace,
                    public IOPCServerPublicGroups
{
public:
    // `ExpectEveryInterface` walks this list to know what to ask the object for, so an interface
    // added to the bases is exercised there only once it also has an entry in the table.
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        // Static storage keeps the entries alive after the return; the span handed out only points
        // at them and owns nothing.
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(EmptyServer, IOPCServer),
            COM_INTERFACE_ENTRY(EmptyServer, IOPCCommon),
            COM_INTERFACE_ENTRY(EmptyServer, IOPCItemProperties),
            COM_INTERFACE_ENTRY(EmptyServer, IOPCBrowseServerAddressSpace),
            COM_INTERFACE_ENTRY(EmptyServer, IOPCServerPublicGroups)};
        return kTable;
    }

    // The stub bodies ignore their arguments and leave the out parameters unwritten, so a caller
    // has only the returned code to go by.
    HRESULT AddGroup(LPCOLESTR, BOOL, DWORD, OPCHANDLE, LONG*, FLOAT*, DWORD, OPCHANDLE*, DWORD*,
                     REFIID, IUnknown**) override { return E_NOTIMPL; }
    // `IOPCServer` and `IOPCCommon` both have a method of this name. This one takes a locale as
    // well, so the two are overloads and each needs a body of its own.
    HRESULT GetErrorString(HRESULT, LCID, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT GetGroupByName(LPCOLESTR, REFIID, IUnknown**) override { return E_NOTIMPL; }
    HRESULT GetStatus(OPCSERVERSTATUS**) override { return E_NOTIMPL; }
    HRESULT RemoveGroup(OPCHANDLE, BOOL) override { return E_NOTIMPL; }
    HRESULT CreateGroupEnumerator(DWORD, REFIID, IUnknown**) override { return E_NOTIMPL; }

    HRESULT SetLocaleID(LCID) override { return E_NOTIMPL; }
    HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
    HRESULT QueryAvailableLocaleIDs(DWORD*, LCID**) override { return E_NOTIMPL; }
    // The two-parameter form belongs to `IOPCCommon`, which has no locale argument here because
    // the interface sets its locale separately through `SetLocaleID`.
    HRESULT GetErrorString(HRESULT, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT SetClientName(LPCOLESTR) override { return E_NOTIMPL; }

    HRESULT QueryAvailableProperties(LPOLESTR, DWORD*, DWORD**, LPOLESTR**, VARTYPE**) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetItemProperties(LPOLESTR, DWORD, DWORD*, VARIANT**, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    HRESULT LookupItemIDs(LPOLESTR, DWORD, DWORD*, LPOLESTR**, HRESULT**) override
    {
        return E_NOTIMPL;
    }

    HRESULT QueryOrganization(OPCNAMESPACETYPE*) override { return E_NOTIMPL; }
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION, LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE, LPCOLESTR, VARTYPE, DWORD, IEnumString**) override
    {
        return E_NOTIMPL;
    }
    HRESULT GetItemID(LPOLESTR, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT BrowseAccessPaths(LPCOLESTR, IEnumString**) override { return E_NOTIMPL; }

    HRESULT GetPublicGroupByName(LPCOLESTR, REFIID, IUnknown**) override { return E_NOTIMPL; }
    HRESULT RemovePublicGroup(OPCHANDLE, BOOL) override { return E_NOTIMPL; }
};

// Puts the synchronous interface and both asynchronous ones on one object, which makes `Read` and
// `Write` three-way overloads. The parameter lists alone decide which interface's slot a body
// fills, so changing one list here would leave the matching slot without an override.
class EmptyGroup : public Com_ObjectRoot,
                   public IOPCGroupStateMgt,
                   public IOPCItemMgt,
                   public IOPCSyncIO,
                   public IOPCAsyncIO,
                   public IOPCAsyncIO2,
                   public IDataObject
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        // The class named in each entry must be the class that holds the table, since the
        // interface is one of that class's bases.
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(EmptyGroup, IOPCGroupStateMgt),
            COM_INTERFACE_ENTRY(EmptyGroup, IOPCItemMgt),
            COM_INTERFACE_ENTRY(EmptyGroup, IOPCSyncIO),
            COM_INTERFACE_ENTRY(EmptyGroup, IOPCAsyncIO),
            COM_INTERFACE_ENTRY(EmptyGroup, IOPCAsyncIO2),
            COM_INTERFACE_ENTRY(EmptyGroup, IDataObject)};
        return kTable;
    }

    HRESULT GetState(DWORD*, BOOL*, LPOLESTR*, LONG*, FLOAT*, LCID*, OPCHANDLE*,
                     OPCHANDLE*) override { return E_NOTIMPL; }
    HRESULT SetState(DWORD*, DWORD*, BOOL*, LONG*, FLOAT*, LCID*, OPCHANDLE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT SetName(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT CloneGroup(LPCOLESTR, REFIID, IUnknown**) override { return E_NOTIMPL; }

    HRESULT AddItems(DWORD, OPCITEMDEF*, OPCITEMRESULT**, HRESULT**) override { return E_NOTIMPL; }
    HRESULT ValidateItems(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    HRESULT RemoveItems(DWORD, OPCHANDLE*, HRESULT**) override { return E_NOTIMPL; }
    HRESULT SetActiveState(DWORD, OPCHANDLE*, BOOL, HRESULT**) override { return E_NOTIMPL; }
    HRESULT SetClientHandles(DWORD, OPCHANDLE*, OPCHANDLE*, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    HRESULT SetDatatypes(DWORD, OPCHANDLE*, VARTYPE*, HRESULT**) override { return E_NOTIMPL; }
    HRESULT CreateEnumerator(REFIID, IUnknown**) override { return E_NOTIMPL; }

    // The synchronous form starts with the data source and hands item states back directly through
    // `OPCITEMSTATE**`.
    HRESULT Read(OPCDATASOURCE, DWORD, OPCHANDLE*, OPCITEMSTATE**, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    HRESULT Write(DWORD, OPCHANDLE*, VARIANT*, HRESULT**) override { return E_NOTIMPL; }

    // The `IOPCAsyncIO` form has an extra leading DWORD and returns a DWORD through a pointer
    // instead of item states. That gives it six parameters against five in the synchronous form.
    HRESULT Read(DWORD, OPCDATASOURCE, DWORD, OPCHANDLE*, DWORD*, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    HRESULT Write(DWORD, DWORD, OPCHANDLE*, VARIANT*, DWORD*, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    HRESULT Refresh(DWORD, OPCDATASOURCE, DWORD*) override { return E_NOTIMPL; }
    HRESULT Cancel(DWORD) override { return E_NOTIMPL; }

    // The `IOPCAsyncIO2` form also has five parameters, like the synchronous one, but takes no
    // data source; the types keep the two apart, not the number.
    HRESULT Read(DWORD, OPCHANDLE*, DWORD, DWORD*, HRESULT**) override { return E_NOTIMPL; }
    // Both asynchronous `Write` forms have six parameters. Here the single DWORD comes after the
    // values, whereas the `IOPCAsyncIO` form has two DWORDs in front of the handles.
    HRESULT Write(DWORD, OPCHANDLE*, VARIANT*, DWORD, DWORD*, HRESULT**) override
    {
        return E_NOTIMPL;
    }
    HRESULT Refresh2(OPCDATASOURCE, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT Cancel2(DWORD) override { return E_NOTIMPL; }
    HRESULT SetEnable(BOOL) override { return E_NOTIMPL; }
    HRESULT GetEnable(BOOL*) override { return E_NOTIMPL; }

    HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    // The sink passed here is the `IAdviseSink` that `EmptyClient` implements on the other side of
    // the connection.
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// Three enumerators share one object, which shows both ways in which equal method names meet:
// different parameter lists need separate bodies, identical ones share a single body.
class EmptyEnumerators : public Com_ObjectRoot,
                         public IEnumOPCItemAttributes,
                         public IEnumString,
                         public IEnumUnknown
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(EmptyEnumerators, IEnumOPCItemAttributes),
            COM_INTERFACE_ENTRY(EmptyEnumerators, IEnumString),
            COM_INTERFACE_ENTRY(EmptyEnumerators, IEnumUnknown)};
        return kTable;
    }

    // The three `Next` methods differ only in the element type of the middle parameter, and that
    // is enough to make them separate overrides.
    HRESULT Next(ULONG, OPCITEMATTRIBUTES**, ULONG*) override { return E_NOTIMPL; }
    HRESULT Next(ULONG, LPOLESTR*, ULONG*) override { return E_NOTIMPL; }
    HRESULT Next(ULONG, IUnknown**, ULONG*) override { return E_NOTIMPL; }
    // `Skip` and `Reset` have the same signature in the three interfaces, so one body overrides
    // the slot in each of their method tables.
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumOPCItemAttributes**) override { return E_NOTIMPL; }
    HRESULT Clone(IEnumString**) override { return E_NOTIMPL; }
    HRESULT Clone(IEnumUnknown**) override { return E_NOTIMPL; }
};

// Covers the interfaces that a client implements to be called back, together with `ICatRegister`,
// which is unrelated to callbacks and is here only to have its declaration built.
class EmptyClient : public Com_ObjectRoot,
                    public IOPCDataCallback,
                    public IOPCShutdown,
                    public IAdviseSink,
                    public ICatRegister
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(EmptyClient, IOPCDataCallback),
            COM_INTERFACE_ENTRY(EmptyClient, IOPCShutdown),
            COM_INTERFACE_ENTRY(EmptyClient, IAdviseSink),
            COM_INTERFACE_ENTRY(EmptyClient, ICatRegister)};
        return kTable;
    }

    // Shares its name with `IAdviseSink::OnDataChange` below. The parameter lists differ, so the
    // different return types, HRESULT here and void there, do not clash.
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                         FILETIME*, HRESULT*) override { return E_NOTIMPL; }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                           WORD*, FILETIME*, HRESULT*) override { return E_NOTIMPL; }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return E_NOTIMPL; }
    HRESULT ShutdownRequest(LPCOLESTR) override { return E_NOTIMPL; }
    // The `IAdviseSink` notifications return void, so these bodies have no code to report and are
    // simply empty.
    void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    void OnViewChange(DWORD, LONG) override {}
    void OnSave() override {}
    void OnClose() override {}
    HRESULT RegisterCategories(ULONG, CATEGORYINFO*) override { return E_NOTIMPL; }
    HRESULT RegisterClassImplCategories(REFCLSID, ULONG, CATID*) override { return E_NOTIMPL; }
    HRESULT UnRegisterClassImplCategories(REFCLSID, ULONG, CATID*) override { return E_NOTIMPL; }
};

// Every interface of the table answers, and a call through it lands in
// the object (E_NOTIMPL from the empty body).
template <class T>
void ExpectEveryInterface()
{
    // The `IUnknown` pointer obtained first serves as the object's identity, against which each
    // interface is compared below.
    Com_Ptr<IUnknown> unknown = Make<T, IUnknown>(IID_IUnknown);
    for (const Com_InterfaceEntry& entry : T::Interfaces()) {
        Com_Ptr<IUnknown> itf;
        // The result is held as a plain `IUnknown` whatever was asked for. That works because
        // every COM interface begins with the three `IUnknown` methods.
        EXPECT_EQ(unknown->QueryInterface(*entry.iid, itf.OutVoid()), S_OK);
        Com_Ptr<IUnknown> back;
        // This call goes through the method table of the interface just obtained, so it also shows
        // that the pointer leads to a usable table.
        EXPECT_EQ(itf->QueryInterface(IID_IUnknown, back.OutVoid()), S_OK);
        // COM requires that asking for `IUnknown` through any interface of an object gives the
        // same pointer. With several bases there are several `IUnknown` parts, and one of them has
        // to be chosen consistently.
        EXPECT_EQ(back.Get(), unknown.Get());
    }
}

TEST(OpcDeclarations, ObjectsWithEveryInterfaceBuildAndAnswer)
{
    // Instantiating the template also forces each class to be complete: a pure method left without
    // a body would stop the build at `Make`.
    ExpectEveryInterface<EmptyServer>();
    ExpectEveryInterface<EmptyGroup>();
    ExpectEveryInterface<EmptyEnumerators>();
    ExpectEveryInterface<EmptyClient>();

    // Goes past the `IUnknown` methods to one that belongs to the interface itself, using a base
    // that is not the first in the class.
    Com_Ptr<IOPCAsyncIO2> async = Make<EmptyGroup, IOPCAsyncIO2>(IID_IOPCAsyncIO2);
    EXPECT_EQ(async->Cancel2(1), E_NOTIMPL);
    Com_Ptr<IOPCCommon> common = Make<EmptyServer, IOPCCommon>(IID_IOPCCommon);
    EXPECT_EQ(common->SetLocaleID(0x409), E_NOTIMPL);
}

TEST(OpcDeclarations, PublishedIdsKeepTheirValues)
{
    // A GUID in text form has 38 characters with its braces and hyphens. `StringFromGUID2` counts
    // the terminating NUL too and so returns 39, which fits in 40.
    OLECHAR text[40];
    ASSERT_EQ(StringFromGUID2(CATID_OPCDAServer10, text, 40), 39);
    EXPECT_EQ(std::u16string(text), u"{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}");
    // The two category ids differ in one digit, F430 against F432, so mixing them up would be easy
    // to miss without comparing the full text.
    ASSERT_EQ(StringFromGUID2(CATID_OPCDAServer20, text, 40), 39);
    EXPECT_EQ(std::u16string(text), u"{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}");
    ASSERT_EQ(StringFromGUID2(IID_IOPCShutdown, text, 40), 39);
    EXPECT_EQ(std::u16string(text), u"{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}");
}

} // namespace
