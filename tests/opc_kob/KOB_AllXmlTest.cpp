// The all-in-one XML configuration file: a whole plant read through the
// build strategy, the messages of every error, the multi-order message.
#include "KOB_TestFixture.h"

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOA_RegistryInterface.h"
#include "KOB_AllXml.h"
#include "Brand_Kit.h"
#include "WB_Registry.h"
#include "WB_SystemInfo.h"

#include <cstring>

namespace {

// Feeds a document through the same path as a real file: Doc() and Am() compose the text, Open()
// writes it to disk and hands it to KOB_BuildStrategy, and the tests then read the tree from
// Root(), the log from Lines() and the settings from KOA_RegistryInterface::Instance(). That
// instance and the environment outlive a single test, so SetUp and TearDown swap and restore what
// the tests depend on.
class AllXml : public BuilderTest
{
protected:
    // The base goes first, then the variable, then the key: WB_RegistryCreateKey has to run with
    // KOVA_REGISTRY_DIR already pointing at iDir, or the key would not land in the store of the
    // test.
    void SetUp() override
    {
        BuilderTest::SetUp();
        // The node id and the channels are written back: a store of the
        // test's own with the key in it.
        iRegistryBefore = qgetenv("KOVA_REGISTRY_DIR");
        // qputenv takes bytes, so the folder path is converted to the local 8-bit encoding.
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, KOA_RegistryInterface::SettingsKey("Rilk")));
        // The setter hands back the source that was installed before, which TearDown needs in
        // order to put it back.
        iPrevious = KOA_RegistryInterface::SetParametrizeAllowedSource([] { return true; });
    }
    // Undoes SetUp for the tests that follow in the same process. The variable is switched back
    // last, so BuilderTest::TearDown still runs with the folder of the test in place.
    void TearDown() override
    {
        KOA_RegistryInterface::SetParametrizeAllowedSource(iPrevious);
        BuilderTest::TearDown();
        // qgetenv gives an empty array for a variable that was not set, so empty means removing it
        // again instead of leaving it set to nothing.
        if (iRegistryBefore.isEmpty()) {
            qunsetenv("KOVA_REGISTRY_DIR");
        } else {
            qputenv("KOVA_REGISTRY_DIR", iRegistryBefore);
        }
    }

    // A document with the file-type comment, the root attributes and the body.
    static std::string Doc(const std::string& body,
                           const std::string& rootAttrs =
                               "id='7' intertokentimeout='30' tokenalivetimeout='40'")
    {
        return "<!-- FileType=allxml -->\n<plant " + rootAttrs + ">\n" + body + "\n</plant>\n";
    }

    // A station "S" of node id 2 on both buses around `inner`.
    static std::string Am(const std::string& inner, const std::string& attrs = "")
    {
        // The attributes in `attrs` are added to the fixed ones, so they must not repeat name, id,
        // tokengroup, ip1 or ip2: an attribute given twice in one element is not well-formed XML.
        return "<am name='S' id='2' tokengroup='1' ip1='10.0.0.2' ip2='10.1.0.2' " + attrs + ">" + inner +
               "</am>";
    }

    // Writes the bytes as plant.xml and opens that file through the build strategy, giving back
    // its result. Each call within a test uses the same file name, so a table of cases overwrites
    // one document with the next.
    bool Open(const std::string& bytes)
    {
        const QString path = WriteFile("plant.xml", bytes);
        // Kept because several messages contain the full path and the tests build their expected
        // text from it.
        iPath = path.toStdString();
        Reset();
        return KOB_BuildStrategy::Open(TOM_String(path));
    }

    // The one error line of a refused open (before the strategy's own).
    std::string OpenError(const std::string& bytes)
    {
        // EXPECT and not ASSERT in this helper: the ASSERT macros return without a value, which
        // does not compile in a function that returns a string.
        EXPECT_FALSE(Open(bytes));
        EXPECT_EQ(Root()->Count(), 0u);
        const std::vector<std::string> errors = Lines();
        // A refused open logs two lines: the builder's own with the element and the reason, then
        // the strategy's line that names the file.
        EXPECT_EQ(errors.size(), 2u);
        // With no line at all the result is an empty string, so the caller's comparison fails
        // instead of front() being called on an empty vector.
        return errors.empty() ? std::string() : errors.front();
    }

    // Looks the station up by its node id, not by its position. The result is null when the child
    // is no DTS_Resource, so tests that expect one check it before use or rely on an open that has
    // already succeeded.
    DTS_Resource* Station(uint32_t id) const
    {
        return dynamic_cast<DTS_Resource*>(Root()->Child(id));
    }

    KOA_RegistryInterface::ParametrizeAllowedSource iPrevious = nullptr;
    // The value of KOVA_REGISTRY_DIR before the test; empty stands for not set.
    QByteArray iRegistryBefore;
    std::string iPath;
};

uint32_t Net(const char* dotted)
{
    // Expected addresses go through the conversion of WB_SystemInfo, so the comparisons do not
    // spell out the byte order of the stored number.
    return WB_SystemInfo::NetAddrFromText(dotted);
}

// One document that reaches as many branches as possible. Pool 10 has no tag 1, because tag 0 is a
// buscomreal and takes descriptors 0 and 1. Station 4 gives only ip2, which is enough as long as
// the plant is opened with channels='2'. The server's port1, majorver, timeout, errortimeout and
// mode are one above the defaults checked on Press (6011 against 6010, 17 against 16), so an
// attribute that is not read shows up.
const char* const kPlant = R"(
  <opcserver name='Server' id='107' tokengroup='5' ip1='192.168.0.215' ip2='192.168.0.216'
             port1='6011' port2='6012' majorver='2' minorver='3' timeout='17' errortimeout='4'
             redtimeout='18' rederrortimeout='5' mode='2' possiblerole='7'/>
  <!-- a comment between stations -->
  <am name='Press' id='3' tokengroup='1' ip1='10.0.0.3' ip2='10.1.0.3'>
    <multireadorder id='11'>
      <rangedef srcpool='10' descstart='0' bytelen='4' desccnt='2' destpool='20'/>
      <rangedef srcpool='10' descstart='2' bytelen='2' desccnt='1' destpool='20'/>
    </multireadorder>
    <multiwriteorder id='12'>
      <rangedef srcpool='11' descstart='0' bytelen='2' desccnt='1' destpool='21'/>
    </multiwriteorder>
    <pool id='10' dir='r' name='In' remote='20'>
      <entag id='0' name='Real' ddtype='DD_INT' buscomreal='1' description='a real'/>
      <entag id='2' name='Count' ddtype='DD_INT' cdt='VT_UI2' endian='little' remote='9' visible='0'>
        <property id='5' pid='nonsense' value='7'/>
        <property pid='UNIT' value='bar' description='pressure unit'/>
      </entag>
      <!-- a comment between tags -->
      <entag id='3' name='Flag' ddtype='DD_BOOL'/>
      <entag id='4' name='S8' ddtype='DD_SINT'/>
      <entag id='5' name='U8' ddtype='DD_USINT' cdt='VT_I1'/>
      <entag id='6' name='B8' ddtype='DD_BYTE'/>
      <entag id='7' name='U16' ddtype='DD_UINT'/>
      <entag id='8' name='W16' ddtype='DD_WORD' cdt='VT_I2'/>
      <entag id='9' name='I32' ddtype='DD_DINT' cdt='VT_UI4'/>
      <entag id='10' name='U32' ddtype='DD_UDINT'/>
      <entag id='11' name='D32' ddtype='DD_DWORD' cdt='VT_I4'/>
      <entag id='12' name='R4' ddtype='DD_REAL'/>
      <entag id='13' name='R8' ddtype='DD_LREAL'/>
      <entag id='14' name='T' ddtype='DD_TIME'/>
    </pool>
    <pool id='11' dir='w' name='Out'>
      <entag id='0' name='Set' ddtype='DD_WORD'/>
    </pool>
  </am>
  <link name='Hidden' id='4' tokengroup='1' ip2='10.0.0.4'>
    <pool id='12' dir='r'/>
    <pool id='13' dir='r' name='Seen'/>
  </link>
)";

// Opens kPlant once and walks down the result: root, stations, links, pools, tags, properties, and
// last the settings taken from the root attributes. The ASSERT checks stand where a null pointer
// or a missing element would otherwise be used by the next lines.
TEST_F(AllXml, aWholePlantBuildsTheTreeAndTheSettings)
{
    // channels='2' selects the second bus alone; with both buses in use, station 4 would be
    // refused for its missing ip1.
    ASSERT_TRUE(Open(Doc(kPlant, "id='107' channels='2' allowsave='1' intertokentimeout='30' "
                                 "tokenalivetimeout='40' primarytimeout='50' secondaryintervall='60'")))
        << (Lines().empty() ? "" : Lines().front());
    // An open that succeeds must also be silent: no error line may be left, not even for the
    // comments placed between stations and between tags.
    EXPECT_EQ(Lines(), std::vector<std::string>());
    EXPECT_EQ(Root()->ElementType(), 0x20001008u);
    ASSERT_EQ(Root()->Count(), 3u);

    // The OPC server station and every link field.
    DTS_Resource* server = Station(107);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->Name().toStdString(), "Server");
    EXPECT_EQ(server->ResourceKind(), 5u);
    // The element type of a station follows from its pools: 0 here, where the server has none,
    // 0x40000000 for Press, whose first pool is visible, and 0x04000000 for Hidden, whose lowest
    // pool is not.
    EXPECT_EQ(server->ElementType(), 0u);
    EXPECT_EQ(server->HelpContext().toStdString(), IDS_HELP_CONTEXT_RESOURCE_OPC);
    DTS_KKLink* link = server->Link();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Name().toStdString(), "Link");
    EXPECT_FALSE(link->IsVisibleByBrowser());
    EXPECT_TRUE(link->IsAllXml());
    EXPECT_EQ(link->LinkId(), 107u);
    EXPECT_EQ(link->Tokengroup(), 5u);
    EXPECT_EQ(link->Ip1(), Net("192.168.0.215"));
    EXPECT_EQ(link->Ip2(), Net("192.168.0.216"));
    EXPECT_EQ(link->Port1(), 6011);
    EXPECT_EQ(link->Port2(), 6012);
    EXPECT_EQ(link->MajorVersion(), 2);
    EXPECT_EQ(link->MinorVersion(), 3);
    EXPECT_EQ(link->Timeout(), 17u);
    EXPECT_EQ(link->ErrorTimeout(), 4u);
    EXPECT_EQ(link->RedTimeout(), 18u);
    EXPECT_EQ(link->RedErrorTimeout(), 5u);
    EXPECT_EQ(link->Mode(), 2u);
    EXPECT_EQ(link->PossibleRole(), 7u);

    // A station: defaults, the visible first pool.
    DTS_Resource* press = Station(3);
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->ResourceKind(), 6u);
    EXPECT_EQ(press->ElementType(), 0x40000000u);
    link = press->Link();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Ip1(), Net("10.0.0.3"));
    EXPECT_EQ(link->Ip2(), Net("10.1.0.3"));
    // Press gives no port, version, timeout, mode or role, so the values from here to PossibleRole
    // are the defaults.
    EXPECT_EQ(link->Port1(), 6010);
    EXPECT_EQ(link->MajorVersion(), 1);
    EXPECT_EQ(link->Timeout(), 16u);
    EXPECT_EQ(link->ErrorTimeout(), 3u);
    EXPECT_EQ(link->Mode(), 1u);
    EXPECT_EQ(link->PossibleRole(), 255u);
    ASSERT_EQ(link->MultiOrders().size(), 2u);

    auto* in = dynamic_cast<DTS_EnPool*>(link->Child(10));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Name().toStdString(), "In");
    EXPECT_EQ(in->ElementType(), 0x04000000u);
    // dir='r' gives direction 0 and dir='w' gives 1. The tags inherit their access rights from it:
    // 1 in pool In, 2 in pool Out.
    EXPECT_EQ(in->Direction(), 0u);
    EXPECT_EQ(in->RemotePoolID(), 20u);
    auto* out = dynamic_cast<DTS_EnPool*>(link->Child(11));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Direction(), 1u);
    // Pool 11 has no remote attribute and falls back to its own id, whereas pool 10 takes the 20
    // it was given.
    EXPECT_EQ(out->RemotePoolID(), 11u);

    // Every DD type with its value type and size.
    struct TagCase
    {
        uint32_t id;
        // The code belongs to the ddtype alone; a cdt changes the value type but leaves the code
        // as it is.
        uint8_t code;
        VARTYPE type;
        // The size in the controller's memory as DDMemSize() reports it. For DD_TIME it is 8,
        // although the value is an array of VT_I4.
        uint16_t size;
    };
    // Tag 0 is declared DD_INT but, as a buscomreal, gets code 7, the one DD_UINT has in the row
    // for tag 7, with a VT_R4 value of 4 bytes. Where a cdt is given, it replaces the value type
    // by another of the same width: tag 2 is DD_INT with code 3, yet holds VT_UI2 instead of a
    // signed type. Id 1 is missing because the real at 0 covers it.
    const std::vector<TagCase> tags = {
        {0, 7, VT_R4, 4},        {2, 3, VT_UI2, 2},       {3, 1, VT_BOOL, 1},
        {4, 2, VT_I1, 1},        {5, 6, VT_I1, 1},        {6, 17, VT_UI1, 1},
        {7, 7, VT_UI2, 2},       {8, 18, VT_I2, 2},       {9, 4, VT_UI4, 4},
        {10, 8, VT_UI4, 4},      {11, 19, VT_I4, 4},      {12, 10, VT_R4, 4},
        {13, 11, VT_R8, 8},      {14, 12, VT_I4 | VT_ARRAY, 8},
    };
    for (const TagCase& c : tags) {
        SCOPED_TRACE(c.id);
        auto* tag = dynamic_cast<DTS_EnTag*>(in->Child(c.id));
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->DDType(), c.code);
        EXPECT_EQ(tag->Value().vt, c.type);
        EXPECT_EQ(tag->DDMemSize(), c.size);
        EXPECT_EQ(tag->ElementType(), 0x10000000u);
        // This holds for tag 2 as well, although that tag carries property 5 with the value 7: the
        // property does not change the rights derived from the pool's direction.
        EXPECT_EQ(tag->AccessRights(), 1u);
    }
    // The casts to tags 0, 14 and 2 need no null check of their own, since the loop above has
    // already ended the test if one of them was missing.
    auto* real = dynamic_cast<DTS_EnTag*>(in->Child(0));
    EXPECT_TRUE(real->IsModbusReal());
    EXPECT_EQ(real->Description().toStdString(), "a real");
    EXPECT_TRUE(real->IsBigEndian());
    EXPECT_EQ(real->RemoteDescrID(), 0u);
    auto* time = dynamic_cast<DTS_EnTag*>(in->Child(14));
    // Starts at -1 so that the 0 expected below can only come from ReadTimeArray having written
    // it.
    int64_t count = -1;
    EXPECT_TRUE(DTS_Tag::ReadTimeArray(time->Value(), count));
    EXPECT_EQ(count, 0);
    auto* counter = dynamic_cast<DTS_EnTag*>(in->Child(2));
    // Only endian='little' makes the difference here: tag 0, which has no endian attribute, is big
    // endian.
    EXPECT_FALSE(counter->IsBigEndian());
    EXPECT_EQ(counter->RemoteDescrID(), 9u);
    EXPECT_FALSE(counter->IsVisibleByBrowser());
    EXPECT_EQ(dynamic_cast<DTS_EnTag*>(out->Child(0))->AccessRights(), 2u);

    // Properties by id (the name ignored) and by name.
    DTS_PropertyTag* rights = counter->FindPropertyTag(5);
    ASSERT_NE(rights, nullptr);
    EXPECT_EQ(rights->ElementType(), 0x100u);
    // The attribute text '7' is converted to the type that belongs to property 5, so the value is
    // a number and not a string.
    EXPECT_EQ(rights->Value().vt, VT_I4);
    EXPECT_EQ(rights->Value().lVal, 7);
    // The second property has no id in the document; its pid 'UNIT' is resolved to id 100, under
    // which it is found.
    DTS_PropertyTag* unit = counter->FindPropertyTag(100);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(TOM_String().FromVariant(unit->Value()).toStdString(), "bar");
    EXPECT_EQ(unit->Description().toStdString(), "pressure unit");

    // A station whose lowest pool is invisible, with no address on the bus
    // the plant does not use.
    DTS_Resource* hidden = Station(4);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->ElementType(), 0x04000000u);
    // The missing ip1 becomes the loopback address instead of staying empty. This is accepted
    // because the plant runs on the second bus only.
    EXPECT_EQ(hidden->Link()->Ip1(), Net("127.0.0.1"));
    EXPECT_EQ(hidden->Link()->Ip2(), Net("10.0.0.4"));
    // Pool 12 has no name and is therefore hidden from browsing, while the named pool 13 beside it
    // stays visible.
    EXPECT_FALSE(hidden->Link()->Child(12)->IsVisibleByBrowser());
    EXPECT_TRUE(hidden->Link()->Child(13)->IsVisibleByBrowser());

    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    EXPECT_EQ(settings.Nodeid(), 107u);
    EXPECT_EQ(settings.Channels(), 2u);
    EXPECT_TRUE(settings.AllowSave());
    EXPECT_EQ(settings.IntertokenTimeout(), 30u);
    EXPECT_EQ(settings.TokenaliveTimeout(), 40u);
    // The document has no attribute for this one; a plant read from a file leaves it false.
    EXPECT_FALSE(settings.AutoConfig());
    EXPECT_EQ(settings.PrimaryTimeout(), 50u);
    EXPECT_EQ(settings.SecondaryIntervall(), 60u);
}

// Builds the expected bytes of order 11 by hand and compares them with the message the builder
// made. The image mixes byte orders: some header fields are in the order of the machine, the part
// from offset 36 on has the high byte first, so neither half can be checked with one rule.
TEST_F(AllXml, theMultiOrderMessageMatchesItsByteImage)
{
    ASSERT_TRUE(Open(Doc(kPlant, "id='7' channels='2' intertokentimeout='30' tokenalivetimeout='40'")))
        << (Lines().empty() ? "" : Lines().front());
    const DTS_KKLink* link = Station(3)->Link();
    ASSERT_EQ(link->MultiOrders().size(), 2u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(link->MultiOrders()[0].get());
    // The fixed part takes 60 bytes and each range 12, so two ranges make 84.
    const uint16_t length = 60 + 12 * 2;
    // Zero filled on purpose: any byte not set below is thereby required to be zero in the
    // message.
    std::vector<uint8_t> expected(length, 0);
    const uint32_t padtId = 82200;
    // memcpy of a native integer gives the bytes in whatever order the machine uses, so the host
    // order fields need no literal bytes.
    std::memcpy(&expected[0], &padtId, 4);   // message id, host order
    const uint32_t blockLength = length;     // 12: the block's own length word
    std::memcpy(&expected[12], &blockLength, 4);
    std::memcpy(&expected[26], &length, 2);  // hdlcLen, host order
    expected[28] = 0x03;                     // routing word 0x0103
    expected[29] = 0x01;
    const uint16_t object = 2;
    std::memcpy(&expected[32], &object, 2);  // configuration object, host order
    // 48 bytes that fill the image exactly from 36 to 84. A range is srcpool, descstart, bytelen,
    // desccnt, destpool and an unused word, two bytes each: the first range of order 11 reads 10,
    // 0, 4, 2, 20 and 0, with 20 written as 0x14.
    const uint8_t tail[] = {
        0x00, 0x00, 0xC7, 0x3F, // 36 record 51007
        0x00, 0x01, 0x00, 0x00, // 40 one order record, 42 unused
        0x00, 0x00, 0x00, 0x03, // 44 link id 3
        0x00, 0x0B, 0x00, 0x00, // 48 order id 11, 50 0
        0x00, 0x00, 0x00, 0x02, // 52 0, 54 two ranges
        0x09, 0x00, 0x00, 0x00, // 56 multi read order, 57-59 unused
        0x00, 0x0A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x14, 0x00, 0x00, // range 1
        0x00, 0x0A, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, // range 2
    };
    std::memcpy(&expected[36], tail, sizeof(tail));
    // Compares bytes 4 to 83; the message id in bytes 0 to 3 follows in a check of its own, so
    // together the two cover the whole message.
    EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + length),
              std::vector<uint8_t>(expected.begin() + 4, expected.end()));
    EXPECT_EQ(std::memcmp(bytes, expected.data(), 4), 0);
    // Orders keep their document sequence, so index 1 is the write order 12. It has code 8 at
    // offset 56 where a read order has 9, and with one range its length is 60 + 12 = 72.
    const auto* write = reinterpret_cast<const uint8_t*>(link->MultiOrders()[1].get());
    EXPECT_EQ(write[56], 8);
    uint16_t writeLength = 0;
    std::memcpy(&writeLength, write + 26, 2);
    EXPECT_EQ(writeLength, 72);
}

// One file per message: the element path and the message, and nothing built.
TEST_F(AllXml, everyErrorIsOneLineWithItsElementPathAndRefusesTheOpen)
{
    struct Case
    {
        const char* name;
        std::string doc;
        // The complete first error line, compared as a whole and not searched for a part.
        std::string line;
    };
    // The path prefix ends in a blank, because a message starts with ':' after the last element.
    // The id in a path is the raw attribute text, even when it is no number, and an element
    // without one shows id=''.
    const std::string plant = "<plant id='7'> ";
    const std::string am = plant + "<am id='2'> ";
    // Some rows rest on arithmetic. The message bound counts 72 bytes for one range plus its
    // bytelen, so 879 gives 951 against 950. Order 65537 is 0x10001 and equals order 1 in the low
    // 16 bits. In the descriptor gap, the real at 1 also takes 2, which leaves 3 as the next id. A
    // comment is skipped among ranges, but inside a rangedef or a property it is refused, and that
    // line has no path in front of the colon.
    const std::vector<Case> cases = {
        {"channels above maximum",
         Doc("", "id='7' channels='4' intertokentimeout='1' tokenalivetimeout='1'"),
         plant + ": Attribute channels=4, but maximum is 3."},
        {"hex id", Doc("", "id='0x10' intertokentimeout='1' tokenalivetimeout='1'"),
         "<plant id='0x10'> : Attribute id='0x10', but is not a valid number"},
        {"blank id", Doc("", "id=' ' intertokentimeout='1' tokenalivetimeout='1'"),
         "<plant id=' '> : Attribute id=' ', but is not a valid number"},
        {"id beyond 32 bits", Doc("", "id='4294967296' intertokentimeout='1' tokenalivetimeout='1'"),
         "<plant id='4294967296'> : Attribute id='4294967296', but is not a valid number"},
        {"negative id", Doc("", "id='-1' intertokentimeout='1' tokenalivetimeout='1'"),
         "<plant id='-1'> : Attribute id='-1', but is not a valid number"},
        {"id zero", Doc("", "id='0' intertokentimeout='1' tokenalivetimeout='1'"),
         "<plant id='0'> : Attribute id=0, but minimum is 1."},
        {"missing timeout", Doc("", "id='7' intertokentimeout='1'"),
         plant + ": Must Have Attribute 'tokenalivetimeout' is empty/not available"},
        {"tokengroup absent", Doc("<am name='S' id='2' ip1='1.2.3.4'/>"),
         am + ": Must Have Attribute 'tokengroup' is empty/not available"},
        {"tokengroup empty", Doc("<am name='S' id='2' tokengroup='' ip1='1.2.3.4'/>"),
         am + ": Must Have Attribute 'tokengroup' is empty/not available"},
        {"port too big", Doc(Am("", "port1='65536'")),
         am + ": Attribute port1=65536, but maximum is 65535."},
        {"mode zero", Doc(Am("", "mode='0'")), am + ": Attribute mode=0, but minimum is 1."},
        {"station name of blanks", Doc("<am name='  ' id='2' tokengroup='1' ip1='1.2.3.4'/>"),
         am + ": Must Have Attribute 'name' is empty/not available"},
        {"no address", Doc("<am name='S' id='2' tokengroup='1'/>"),
         am + ": Both IP addresses are invalid ( 1. , 2.  )."},
        {"broadcast and text",
         Doc("<am name='S' id='2' tokengroup='1' ip1='255.255.255.255' ip2='host'/>"),
         am + ": Both IP addresses are invalid ( 1. 255.255.255.255, 2. host )."},
        {"resource name twice", Doc(Am("") + "<link name='S' id='3' tokengroup='1' ip1='1.2.3.4'/>"),
         plant + "<link id='3'> : Attribute name = 'S' is required to be unique."},
        {"node id twice", Doc(Am("") + "<link name='T' id='2' tokengroup='1' ip1='1.2.3.4'/>"),
         plant + "<link id='2'> : Insert failed, recent cause is duplicated id (=2)."},
        {"unknown station element", Doc("<station/>"),
         "<plant id='7'> <station id=''> : Is a unknown/unexpected tag."},
        {"unknown link element", Doc(Am("<pools/>")),
         am + "<pools id=''> : Is a unknown/unexpected tag."},
        {"pool id twice", Doc(Am("<pool id='1' dir='r'/>") +
                              "<link name='T' id='3' tokengroup='1' ip1='1.2.3.4'><pool id='1' "
                              "dir='w'/></link>"),
         plant + "<link id='3'> <pool id='1'> : Pool Id '1' is not unique."},
        {"pool name twice", Doc(Am("<pool id='1' dir='r' name='P'/><pool id='2' dir='w' name='P'/>")),
         am + "<pool id='2'> : Pool name 'P' ( for link 'S' ) is not unqiue"},
        {"pool direction", Doc(Am("<pool id='1' dir='rw'/>")),
         am + "<pool id='1'> : Value for dir is not valid:'rw'"},
        {"pool direction absent", Doc(Am("<pool id='1'/>")),
         am + "<pool id='1'> : Value for dir is not valid:''"},
        {"order id twice",
         Doc(Am("<multireadorder id='4'><rangedef srcpool='1' descstart='0' bytelen='2' desccnt='1' "
                "destpool='1'/></multireadorder><multiwriteorder id='4'><rangedef srcpool='1' "
                "descstart='0' bytelen='2' desccnt='1' destpool='1'/></multiwriteorder>")),
         am + "<multiwriteorder id='4'> : Order Id '4' is not unique."},
        {"order ids equal in the low 16 bits",
         Doc(Am("<multireadorder id='1'><rangedef srcpool='1' descstart='0' bytelen='2' desccnt='1' "
                "destpool='1'/></multireadorder><multireadorder id='65537'><rangedef srcpool='1' "
                "descstart='0' bytelen='2' desccnt='1' destpool='1'/></multireadorder>")),
         am + "<multireadorder id='65537'> : Order Id '65537' is not unique."},
        {"order without ranges", Doc(Am("<multireadorder id='4'><!-- none --></multireadorder>")),
         am + "<multireadorder id='4'> : No RangeDef under MultiOrder found."},
        {"order too big",
         Doc(Am("<multireadorder id='4'><rangedef srcpool='1' descstart='0' bytelen='879' "
                "desccnt='1' destpool='1'/></multireadorder>")),
         am + "<multireadorder id='4'> : MultiOrder data message too big: 951 allowed: 950"},
        {"range attribute missing",
         Doc(Am("<multireadorder id='4'><rangedef srcpool='1' descstart='0' bytelen='1' "
                "desccnt='1'/></multireadorder>")),
         am + "<multireadorder id='4'> <rangedef id=''> : Must Have Attribute 'destpool' is "
              "empty/not available"},
        {"comment in a range",
         Doc(Am("<multireadorder id='4'><rangedef srcpool='1' descstart='0' bytelen='1' desccnt='1' "
                "destpool='1'><!-- x --></rangedef></multireadorder>")),
         ": Is a unknown/unexpected tag."},
        {"element in an order", Doc(Am("<multireadorder id='4'><range/></multireadorder>")),
         am + "<multireadorder id='4'> <range id=''> : Is a unknown/unexpected tag."},
        {"descriptor gap",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_INT'/><entag id='1' "
                "name='b' ddtype='DD_INT' buscomreal='1'/><entag id='2' name='c' "
                "ddtype='DD_INT'/></pool>")),
         am + "<pool id='1'> : Entag has ID 2, but possible is only 3"},
        {"tag without name", Doc(Am("<pool id='1' dir='r'><entag id='0' ddtype='DD_INT'/></pool>")),
         am + "<pool id='1'> <entag id='0'> : Must Have Attribute 'name' is empty/not available"},
        {"unknown ddtype", Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_STRING'/></pool>")),
         am + "<pool id='1'> <entag id='0'> : Value for ddtype is not valid:'DD_STRING'"},
        {"ddtype absent", Doc(Am("<pool id='1' dir='r'><entag id='0' name='a'/></pool>")),
         am + "<pool id='1'> <entag id='0'> : Value for ddtype is not valid:''"},
        {"cdt of another width",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_INT' cdt='VT_I4'/></pool>")),
         am + "<pool id='1'> <entag id='0'> : cdt=VT_I4 match not ddtype=DD_INT"},
        {"cdt unknown",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_TIME' cdt='VT_I4'/></pool>")),
         am + "<pool id='1'> <entag id='0'> : cdt=VT_I4 match not ddtype=DD_TIME"},
        {"endian",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_INT' endian='middle'/></pool>")),
         am + "<pool id='1'> <entag id='0'> : Value for endian is not valid:'middle'"},
        {"tag id twice",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_INT'/><entag id='0' "
                "name='b' ddtype='DD_INT'/></pool>")),
         am + "<pool id='1'> <entag id='0'> : Insert failed, recent cause is duplicated id (=0)."},
        {"unknown property",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_INT'><property "
                "pid='NOPE'/></entag></pool>")),
         am + "<pool id='1'> <entag id='0'> <property id=''> : No propety id found: id='', "
              "pid='NOPE'."},
        {"comment in a property",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_INT'><property id='100' "
                "value='m'><!-- x --></property></entag></pool>")),
         ": Is a unknown/unexpected tag."},
        {"property value of the wrong type",
         Doc(Am("<pool id='1' dir='r'><entag id='0' name='a' ddtype='DD_INT'><property id='5' "
                "value='many'/></entag></pool>")),
         am + "<pool id='1'> <entag id='0'> <property id='5'> : Create of property 5, init "
              "value='many' failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // OpenError also checks that the tree is empty, so each row proves that stations built
        // before the faulty element are gone.
        EXPECT_EQ(OpenError(c.doc), c.line);
    }
}

// A plant is taken only when it can run whole: each station a node id the
// network carries, and an address of its own on each bus the plant uses.
// Otherwise the open is refused with the element and the reason, and the
// line after names the file; nothing is built.
TEST_F(AllXml, aPlantThatCouldNotRunWholeIsRefusedNamingTheElementAndTheReason)
{
    // The station 110 and three controllers on two buses; the third
    // controller's attributes and the plant's own are the case's.
    auto plant = [](const std::string& third, const std::string& root = "id='110' channels='3'") {
        // Controller3 is written without an id, so `third` has to supply it along with the
        // addresses. `root` supplies the id and the channels, and the two timeouts are appended
        // because the plant element must have them.
        return Doc("<opcserver name='Station' id='110' tokengroup='1' ip1='10.0.1.100' ip2='10.0.2.100'/>"
                   "<am name='Controller1' id='1' tokengroup='1' ip1='10.0.1.1' ip2='10.0.2.1'/>"
                   "<am name='Controller2' id='2' tokengroup='1' ip1='10.0.1.2' ip2='10.0.2.2'/>"
                   "<am name='Controller3' tokengroup='1' " + third + "/>",
                   root + " intertokentimeout='100' tokenalivetimeout='300'");
    };
    // A valid pair of addresses for the rows whose subject is the node id, so that nothing but the
    // id can decide the outcome.
    const std::string third = "ip1='10.0.1.3' ip2='10.0.2.3'";
    struct Case
    {
        const char* name;
        std::string doc;
        std::string line; // empty: the plant opens
    };
    const std::string at = "<plant id='110'> <am id='3'> : ";
    // The limits are tested from both sides: node id 4294967295 is refused and 4294967294 is
    // taken. Likewise, the same third controller with ip1 alone is refused with channels='3' and
    // accepted with channels='1', which uses only the first bus. A repeated address is reported on
    // the later station, and the message names the earlier one that has it.
    const std::vector<Case> cases = {
        {"two controllers at one address", plant("id='3' ip1='10.0.1.2' ip2='10.0.2.3'"),
         at + "Attribute ip1 = '10.0.1.2' is required to be unique on its bus, but station 'Controller2' (id 2) "
              "has it too."},
        {"a controller at the station's address", plant("id='3' ip1='10.0.1.3' ip2='10.0.2.100'"),
         at + "Attribute ip2 = '10.0.2.100' is required to be unique on its bus, but station 'Station' (id 110) "
              "has it too."},
        {"an address that is none", plant("id='3' ip1='127.0.1.300' ip2='10.0.2.3'"),
         at + "Value for ip1 is not valid:'127.0.1.300'"},
        {"no address on a bus the plant uses", plant("id='3' ip1='10.0.1.3'"),
         at + "Must Have Attribute 'ip2' is empty/not available"},
        {"node id 4294967295", plant("id='4294967295' " + third),
         "<plant id='110'> <am id='4294967295'> : Attribute id=4294967295, but maximum is 4294967294."},
        {"node id 0", plant("id='0' " + third),
         "<plant id='110'> <am id='0'> : Attribute id=0, but minimum is 1."},
        {"the station's own id 4294967295", plant("id='3' " + third, "id='4294967295' channels='3'"),
         "<plant id='4294967295'> : Attribute id=4294967295, but maximum is 4294967294."},
        {"the whole plant", plant("id='3' " + third), ""},
        {"the highest node id", plant("id='4294967294' " + third), ""},
        {"one bus used, no address on the other", plant("id='3' ip1='10.0.1.3'", "id='110' channels='1'"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool opened = Open(c.doc);
        const std::vector<std::string> errors = Lines();
        // Rows without a line are the counterpart of the refusals: the four stations, the server
        // and three controllers, must be there, and the node id must come from the plant element.
        if (c.line.empty()) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(errors, std::vector<std::string>());
            EXPECT_EQ(Root()->Count(), 4u);
            EXPECT_EQ(KOA_RegistryInterface::Instance().Nodeid(), 110u);
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(Root()->Count(), 0u);
        // ASSERT, because the second line is read below and would be out of bounds if it were
        // missing.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], c.line);
        EXPECT_NE(errors[1].find(iPath), std::string::npos) << errors[1];
    }
}

TEST_F(AllXml, aFileThatIsNoWellFormedXmlIsRefusedWithTheParserPosition)
{
    const std::vector<std::string> docs = {
        "<!-- FileType=allxml -->\n<plant id='1'",
        "<!-- FileType=allxml -->\n<plant id='1'></am>",
        "<!-- FileType=allxml -->\n" + std::string(200, '<'),
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc);
        const std::string line = OpenError(doc);
        // rfind with position 0 looks for a match at the very start only, so this is a prefix
        // test.
        EXPECT_EQ(line.rfind("XML error in file: " + iPath + ": '", 0), 0u) << line;
        EXPECT_NE(line.find("', Line: 2, Column: "), std::string::npos) << line;
    }
    std::string deep = "<!-- FileType=allxml -->\n";
    // 100000 elements are opened and none is closed. The expected message is the one about
    // nesting, so the depth has to be noticed before the missing end tags are.
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    // Markup in comments and CDATA does not count as nesting.
    std::string quoted;
    for (int i = 0; i < 100; ++i) {
        quoted += "<a>";
    }
    // The attribute x='/>' is the third trap for a depth count: the characters that close an
    // element stand inside a quoted value and must not be taken as markup. The unknown attribute
    // itself does not refuse the plant.
    EXPECT_TRUE(Open(Doc("<!-- " + quoted + " --><![CDATA[" + quoted + "]]>",
                         "id='7' intertokentimeout='1' tokenalivetimeout='1' x='/>'")))
        << Lines().front();
    EXPECT_EQ(OpenError(deep).rfind("XML error in file: " + iPath + ": 'Elements nested too deeply', Line: 2", 0),
              0u);
}

TEST_F(AllXml, aFileBeyondTheSizeBoundIsRefusedUnread)
{
    const QString path = WriteFile("huge.xml", Doc(""));
    QFile file(path);
    ASSERT_TRUE(file.resize(qint64{513} * 1024 * 1024)); // sparse: nothing is written
    // Uses the builder directly and not the strategy, which is why exactly one line is expected:
    // the strategy's second line is not added.
    KOB_AllXml builder{TOM_String(path)};
    // The tests that call a builder themselves hold this guard around the call with Root(); those
    // that go through Open do not take one.
    KOC_DataTreeGuard guard;
    EXPECT_FALSE(builder.Build(Root(), "*"));
    EXPECT_EQ(Lines(), std::vector<std::string>(
                           {"XML error in file: " + path.toStdString() + ": 'File too big', Line: 1, Column: 0"}));
}

// Checks the upper ends that are still accepted, 65535 for a port and a pool id, 4294967295 for
// possiblerole and 4294967294 for the node id, and that both timeouts may be 0. The attributes
// left out show their defaults: channels 3, which means both buses, and no saving.
TEST_F(AllXml, numbersAndDefaultsFollowOneRule)
{
    ASSERT_TRUE(Open(Doc(Am("<pool id='65535' dir='r'/>", "port1='65535' possiblerole='4294967295'"),
                         "id='4294967294' intertokentimeout='0' tokenalivetimeout='0'")))
        << Lines().front();
    EXPECT_EQ(KOA_RegistryInterface::Instance().Channels(), 3u);
    EXPECT_EQ(KOA_RegistryInterface::Instance().Nodeid(), 4294967294u);
    EXPECT_FALSE(KOA_RegistryInterface::Instance().AllowSave());
    DTS_KKLink* link = Station(2)->Link();
    EXPECT_EQ(link->Port1(), 65535);
    EXPECT_EQ(link->PossibleRole(), 4294967295u);
    // Without a remote attribute the pool's own id is used, here at its largest value.
    EXPECT_EQ(dynamic_cast<DTS_EnPool*>(link->Child(65535))->RemotePoolID(), 65535u);
}

// The real at id 1 covers descriptors 1 and 2, so the next tag must have id 3; id 2 would be
// refused as in the descriptor gap case.
TEST_F(AllXml, aBusCommunicationRealTakesTwoDescriptors)
{
    ASSERT_TRUE(Open(Doc(Am("<pool id='1' dir='w'><entag id='0' name='a' ddtype='DD_INT'/><entag id='1' "
                            "name='b' ddtype='DD_LREAL' cdt='VT_BOOL' buscomreal='1'/><entag id='3' "
                            "name='c' ddtype='DD_INT'/></pool>"))))
        << Lines().front();
    auto* pool = dynamic_cast<DTS_EnPool*>(Station(2)->Link()->Child(1));
    auto* real = dynamic_cast<DTS_EnTag*>(pool->Child(1));
    // The cdt is not read, and the type is DD_UINT whatever ddtype said.
    EXPECT_EQ(real->DDType(), 7);
    // DD_LREAL together with VT_BOOL would not match in width on an ordinary tag. Here the open
    // succeeds and the value is a 4 byte real regardless.
    EXPECT_EQ(real->Value().vt, VT_R4);
    EXPECT_EQ(real->DDMemSize(), 4);
    EXPECT_EQ(real->ModbusRealFactor(), 2);
    EXPECT_EQ(real->AccessRights(), 2u);
}

// The counterpart of the 'order too big' case: 72 bytes of message plus 878 bytes of data make
// exactly the 950 allowed.
TEST_F(AllXml, theLargestMultiOrderFitsItsMessage)
{
    ASSERT_TRUE(Open(Doc(Am("<multireadorder id='4294967295'><rangedef srcpool='1' descstart='0' "
                            "bytelen='878' desccnt='1' destpool='1'/></multireadorder>"))));
    const DTS_KKLink* link = Station(2)->Link();
    ASSERT_EQ(link->MultiOrders().size(), 1u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(link->MultiOrders()[0].get());
    uint16_t length = 0;
    std::memcpy(&length, bytes + 26, 2);
    // The length word counts the header and the one range only. The 878 data bytes go into the
    // check against the bound but not into this field.
    EXPECT_EQ(length, 72);
    EXPECT_EQ(bytes[48], 0xFF); // the low 16 bits of the order id
    EXPECT_EQ(bytes[49], 0xFF);
}

// A dot in a pool name is replaced by an underscore and logged as information. Blank names behave
// differently by element: a tag named with blanks is taken and ends up with an empty name, while
// pools 2 and 3 are hidden and do not clash with each other, although a real name given twice
// would be refused.
TEST_F(AllXml, namesAreAdjustedAndBlankNamesHideAPool)
{
    ASSERT_TRUE(Open(Doc(Am("<pool id='1' dir='r' name='A.B'><entag id='0' name='  ' ddtype='DD_INT'/>"
                            "</pool><pool id='2' dir='r' name='   '/><pool id='3' dir='w' name=' '/>"))))
        << Lines().front();
    DTS_KKLink* link = Station(2)->Link();
    EXPECT_EQ(link->Child(1)->Name().toStdString(), "A_B");
    EXPECT_EQ(dynamic_cast<DTS_TagGroup*>(link->Child(1))->Child(0)->Name().toStdString(), "");
    EXPECT_FALSE(link->Child(2)->IsVisibleByBrowser());
    EXPECT_FALSE(link->Child(3)->IsVisibleByBrowser());
    // Lines() without an argument gives the errors; the adjustment is in the Info category, so it
    // has to be asked for.
    const std::vector<std::string> info = Lines(KO_LogCategory::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "Name 'A.B' adjusted to 'A_B'."), info.end());
}

// Entag names are not checked, so a pool with a name twice is still taken;
// the two tags share one item id, so the second is reported with its line,
// the first one's and the file. Letter case is ignored as names compare;
// the same name in another pool is no repeat.
TEST_F(AllXml, anEntagNameGivenTwiceInAPoolIsReportedWithBothLinesAndTaken)
{
    ASSERT_TRUE(Open(Doc(Am("\n<pool id='1' dir='r' name='P'>\n"
                            "<entag id='0' name='Level' ddtype='DD_INT'/>\n"
                            "<entag id='1' name='Flag' ddtype='DD_BOOL'/>\n"
                            "<entag id='2' name='LEVEL' ddtype='DD_INT'/>\n"
                            "</pool>\n<pool id='2' dir='r' name='Q'>\n"
                            "<entag id='0' name='Level' ddtype='DD_INT'/>\n</pool>\n"))));
    const std::vector<std::string> errors = Lines();
    // One line and not two: the open succeeded, so the strategy adds none of its own, and the
    // 'Level' in pool Q is not reported.
    ASSERT_EQ(errors.size(), 1u);
    const std::string said = ": Entag name 'LEVEL' is not unique in its pool, taken: lines 5 and 7 of " + iPath;
    // Guards the subtraction below, which would wrap around to a huge position if the line were
    // shorter than the expected ending.
    ASSERT_GE(errors[0].size(), said.size());
    EXPECT_EQ(errors[0].substr(errors[0].size() - said.size()), said) << errors[0];
    DTS_KKLink* link = Station(2)->Link();
    // All three tags are in the pool, so the repeated one is reported but not dropped.
    EXPECT_EQ(dynamic_cast<DTS_TagGroup*>(link->Child(1))->Count(), 3u);
    EXPECT_EQ(dynamic_cast<DTS_TagGroup*>(link->Child(2))->Count(), 1u);
}

// Shows that a refusal late in the document leaves no trace of what was read before it, neither
// stations 1 and 2 nor the root attributes 99, 5 and 6.
TEST_F(AllXml, aFailureInTheThirdStationLeavesAnEmptyTreeAndTheSettingsAlone)
{
    // Open closes first, which resets the values read from a file.
    KOB_BuildStrategy::Close();
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // The values are remembered after the close and not before it, since the reset done by closing
    // would otherwise look like a change made by the failed open.
    const uint32_t interToken = settings.IntertokenTimeout();
    const bool autoConfig = settings.AutoConfig();
    const uint32_t nodeId = settings.Nodeid();
    // Stations A and B have no ip2 although channels defaults to 3, yet the error is that of
    // station C. The check for an address on each used bus therefore comes after all stations have
    // been read, while a station without any address is refused at once.
    const std::string line = OpenError(
        Doc("<am name='A' id='1' tokengroup='1' ip1='1.1.1.1'/><am name='B' id='2' tokengroup='1' "
            "ip1='1.1.1.2'/><am name='C' id='3' tokengroup='1'/>",
            "id='99' intertokentimeout='5' tokenalivetimeout='6'"));
    EXPECT_EQ(line, "<plant id='99'> <am id='3'> : Both IP addresses are invalid ( 1. , 2.  ).");
    EXPECT_EQ(settings.IntertokenTimeout(), interToken);
    EXPECT_EQ(settings.AutoConfig(), autoConfig);
    EXPECT_EQ(settings.Nodeid(), nodeId);
}

// A plant without stations is a valid document: the open succeeds, the root gets the same element
// type as a full plant, and the node id is taken over.
TEST_F(AllXml, anEmptyPlantSetsTheSettingsAndTheRootType)
{
    ASSERT_TRUE(Open(Doc("<!-- nothing -->", "id='9' intertokentimeout='1' tokenalivetimeout='2'")));
    EXPECT_EQ(Root()->Count(), 0u);
    EXPECT_EQ(Root()->ElementType(), 0x20001008u);
    EXPECT_EQ(KOA_RegistryInterface::Instance().Nodeid(), 9u);
}

// No file is needed, since Save gives false without logging an error.
TEST_F(AllXml, saveIsTheBasesRefusal)
{
    KOB_AllXml builder("plant.xml");
    EXPECT_EQ(builder.FileType(), 7u);
    KOC_DataTreeGuard guard;
    EXPECT_FALSE(builder.Save(Root()));
    EXPECT_TRUE(Lines().empty());
}

} // namespace
