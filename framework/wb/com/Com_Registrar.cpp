// The registry-script runner: a script is read whole into a tree of keys
// (note 1), then the tree is written to or removed from the registry store.
#include "Com_Registrar.h"

#include <QString>

#include <map>
#include <mutex>
#include <optional>

#include "WB_Registry.h"

namespace {

// Scripts by resource id.
struct ScriptTable
{
    std::mutex lock;
    std::map<DWORD, const char*> texts;
};

ScriptTable& Scripts()
{
    static ScriptTable* table = new ScriptTable;
    return *table;
}

struct ScriptValue
{
    QString name;
    uint32_t type = WB_REG_SZ;
    QString text;
    uint32_t number = 0;
};

enum class KeyFlag { Plain, NoRemove, ForceRemove, Delete };

struct ScriptKey
{
    KeyFlag flag = KeyFlag::Plain;
    QString name;
    std::optional<ScriptValue> defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> children;
};

struct ScriptRoot
{
    WB_HKEY root;
    std::vector<ScriptKey> keys;
};

struct Token
{
    enum Kind { Word, Quoted, Open, Close, Equals, End } kind;
    QString text;
};

// Splits the text into words, quoted texts ('...', '' for a quote inside),
// "=", and braces standing alone.
class Lexer
{
public:
    explicit Lexer(const QString& text) : iText(text) {}

    std::optional<Token> Next()
    {
        while (iPos < iText.size() && iText.at(iPos).isSpace())
            ++iPos;
        if (iPos >= iText.size())
            return Token{Token::End, {}};
        QChar c = iText.at(iPos);
        if (c == '=') {
            ++iPos;
            return Token{Token::Equals, "="};
        }
        if (c == '\'')
            return Quoted();
        qsizetype start = iPos;
        while (iPos < iText.size() && !iText.at(iPos).isSpace() && iText.at(iPos) != '=' &&
               iText.at(iPos) != '\'')
            ++iPos;
        QString word = iText.mid(start, iPos - start);
        if (word == "{")
            return Token{Token::Open, word};
        if (word == "}")
            return Token{Token::Close, word};
        return Token{Token::Word, word};
    }

private:
    std::optional<Token> Quoted()
    {
        QString text;
        ++iPos;
        while (iPos < iText.size()) {
            QChar c = iText.at(iPos++);
            if (c != '\'') {
                text += c;
            } else if (iPos < iText.size() && iText.at(iPos) == '\'') {
                text += c;
                ++iPos;
            } else {
                return Token{Token::Quoted, text};
            }
        }
        return std::nullopt; // no closing quote
    }

    const QString& iText;
    qsizetype iPos = 0;
};

class Parser
{
public:
    Parser(const QString& text, const std::vector<Com_Replacement>& replacements)
        : iLexer(text), iReplacements(replacements)
    {
    }

    std::optional<std::vector<ScriptRoot>> Parse()
    {
        std::vector<ScriptRoot> roots;
        if (!Advance())
            return std::nullopt;
        while (iToken.kind != Token::End) {
            std::optional<WB_HKEY> root = RootKey(iToken);
            if (!root || !Advance() || iToken.kind != Token::Open || !Advance())
                return std::nullopt;
            ScriptRoot block{*root, {}};
            if (!Keys(block.keys, false))
                return std::nullopt;
            roots.push_back(std::move(block));
        }
        return roots;
    }

private:
    bool Advance()
    {
        std::optional<Token> token = iLexer.Next();
        if (!token)
            return false;
        iToken = *token;
        return true;
    }

    static std::optional<WB_HKEY> RootKey(const Token& token)
    {
        static const std::pair<const char*, WB_HKEY> kRoots[] = {
            {"HKCR", WB_HKEY_CLASSES_ROOT},     {"HKEY_CLASSES_ROOT", WB_HKEY_CLASSES_ROOT},
            {"HKCU", WB_HKEY_CURRENT_USER},     {"HKEY_CURRENT_USER", WB_HKEY_CURRENT_USER},
            {"HKLM", WB_HKEY_LOCAL_MACHINE},    {"HKEY_LOCAL_MACHINE", WB_HKEY_LOCAL_MACHINE},
            {"HKU", WB_HKEY_USERS},             {"HKEY_USERS", WB_HKEY_USERS}};
        if (token.kind != Token::Word)
            return std::nullopt;
        for (const auto& [name, root] : kRoots) {
            if (token.text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return root;
        }
        return std::nullopt;
    }

    bool IsWord(const char* word) const
    {
        return iToken.kind == Token::Word &&
               iToken.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    // Fills in the placeholders of a name or value text; false for an
    // unknown placeholder or a lone '%'.
    bool Substitute(const QString& raw, QString& result) const
    {
        result.clear();
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) != '%') {
                result += raw.at(i);
                continue;
            }
            qsizetype end = raw.indexOf('%', i + 1);
            if (end < 0)
                return false;
            QString name = raw.mid(i + 1, end - i - 1);
            i = end;
            if (name.isEmpty()) {
                result += '%'; // "%%"
                continue;
            }
            const Com_Replacement* found = nullptr;
            for (const Com_Replacement& replacement : iReplacements) {
                if (name.compare(QLatin1String(replacement.name), Qt::CaseInsensitive) == 0)
                    found = &replacement;
            }
            if (!found)
                return false;
            result += found->text;
        }
        return true;
    }

    // A name: a word or a quoted text, placeholders filled in.
    bool Name(QString& name)
    {
        if (iToken.kind != Token::Word && iToken.kind != Token::Quoted)
            return false;
        return Substitute(iToken.text, name) && !name.isEmpty() && Advance();
    }

    // "s 'text'" or "d 'number'" (the number may stand unquoted).
    bool Value(ScriptValue& value)
    {
        if (IsWord("s")) {
            value.type = WB_REG_SZ;
            return Advance() && iToken.kind == Token::Quoted &&
                   Substitute(iToken.text, value.text) && Advance();
        }
        if (IsWord("d")) {
            value.type = WB_REG_DWORD;
            if (!Advance() || (iToken.kind != Token::Quoted && iToken.kind != Token::Word))
                return false;
            QString text;
            bool ok = false;
            if (Substitute(iToken.text, text))
                value.number = text.toUInt(&ok, 0);
            return ok && Advance();
        }
        return false;
    }

    // Keys and values up to the closing brace, which is consumed.
    bool Keys(std::vector<ScriptKey>& keys, bool valuesAllowed, ScriptKey* owner = nullptr)
    {
        while (iToken.kind != Token::Close) {
            if (iToken.kind == Token::End)
                return false;
            if (IsWord("val")) {
                ScriptValue value;
                if (!valuesAllowed || !Advance() || !Name(value.name) ||
                    iToken.kind != Token::Equals || !Advance() || !Value(value))
                    return false;
                owner->values.push_back(value);
                continue;
            }
            ScriptKey key;
            if (IsWord("NoRemove"))
                key.flag = KeyFlag::NoRemove;
            else if (IsWord("ForceRemove"))
                key.flag = KeyFlag::ForceRemove;
            else if (IsWord("Delete"))
                key.flag = KeyFlag::Delete;
            if (key.flag != KeyFlag::Plain && !Advance())
                return false;
            if (!Name(key.name))
                return false;
            if (iToken.kind == Token::Equals) {
                ScriptValue value;
                if (!Advance() || !Value(value))
                    return false;
                key.defaultValue = value;
            }
            if (iToken.kind == Token::Open) {
                if (!Advance() || !Keys(key.children, true, &key))
                    return false;
            }
            keys.push_back(std::move(key));
        }
        return Advance();
    }

    Lexer iLexer;
    const std::vector<Com_Replacement>& iReplacements;
    Token iToken{Token::End, {}};
};

QString Join(const QString& parent, const QString& name)
{
    return parent.isEmpty() ? name : parent + '\\' + name;
}

bool WriteValue(WB_HKEY root, const QString& key, const ScriptValue& value)
{
    WB_RegistryWrapper registry;
    if (value.type == WB_REG_DWORD)
        return registry.WriteDword(root, TOM_String(key), TOM_String(value.name), value.number);
    return registry.WriteString(root, TOM_String(key), TOM_String(value.name),
                                TOM_String(value.text));
}

HRESULT Register(WB_HKEY root, const QString& parent, const std::vector<ScriptKey>& keys)
{
    for (const ScriptKey& key : keys) {
        TOM_String path(Join(parent, key.name));
        if (key.flag == KeyFlag::Delete || key.flag == KeyFlag::ForceRemove) {
            if (WB_RegistryKeyExists(root, path) && !WB_RegistryDeleteKey(root, path))
                return REGDB_E_WRITEREGDB;
            if (key.flag == KeyFlag::Delete)
                continue;
        }
        if (!WB_RegistryCreateKey(root, path))
            return REGDB_E_WRITEREGDB;
        if (key.defaultValue && !WriteValue(root, path, *key.defaultValue))
            return REGDB_E_WRITEREGDB;
        for (const ScriptValue& value : key.values) {
            if (!WriteValue(root, path, value))
                return REGDB_E_WRITEREGDB;
        }
        if (HRESULT hr = Register(root, path, key.children); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Removes what the keys own; the first failure is kept, the rest goes on.
HRESULT Unregister(WB_HKEY root, const QString& parent, const std::vector<ScriptKey>& keys)
{
    HRESULT result = S_OK;
    auto keep = [&result](HRESULT hr) {
        if (SUCCEEDED(result) && FAILED(hr))
            result = hr;
    };
    for (const ScriptKey& key : keys) {
        TOM_String path(Join(parent, key.name));
        switch (key.flag) {
        case KeyFlag::Delete:
            break;
        case KeyFlag::NoRemove:
            // A shared key: only what the script put into it goes.
            for (const ScriptValue& value : key.values)
                WB_RegistryDeleteValue(root, path, TOM_String(value.name));
            keep(Unregister(root, path, key.children));
            break;
        case KeyFlag::Plain:
        case KeyFlag::ForceRemove:
            if (!WB_RegistryDeleteKey(root, path))
                keep(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
            break;
        }
    }
    return result;
}

} // namespace

void Com_AddRegistryScript(DWORD resourceId, const char* text)
{
    ScriptTable& table = Scripts();
    std::lock_guard<std::mutex> guard(table.lock);
    table.texts[resourceId] = text;
}

HRESULT Com_UpdateRegistryFromResource(DWORD resourceId, bool registering,
                                       const std::vector<Com_Replacement>& replacements)
{
    const char* text = nullptr;
    {
        ScriptTable& table = Scripts();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.texts.find(resourceId);
        if (found != table.texts.end())
            text = found->second;
    }
    if (text == nullptr)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    return Com_RunRegistryScript(text, registering, replacements);
}

HRESULT Com_RunRegistryScript(const char* script, bool registering,
                              const std::vector<Com_Replacement>& replacements)
{
    if (script == nullptr)
        return E_INVALIDARG;
    QString text = QString::fromLatin1(script);
    std::optional<std::vector<ScriptRoot>> roots = Parser(text, replacements).Parse();
    if (!roots)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    for (const ScriptRoot& block : *roots) {
        HRESULT hr = registering ? Register(block.root, QString(), block.keys)
                                 : Unregister(block.root, QString(), block.keys);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
        if (FAILED(hr) && registering)
            break;
    }
    return result;
}

// Note 1: the script language.
// A script is a list of root blocks: a root key (HKCR or HKEY_CLASSES_ROOT,
// HKCU, HKLM, HKU and their long names) followed by a block in braces. A
// block lists keys; a key is
//     [NoRemove | ForceRemove | Delete] name [= value] [{ block }]
// and inside a key's block a value of the key is
//     val name = value
// A name is a word or a quoted text; a value is s 'text' (REG_SZ) or
// d 'number' (REG_DWORD, decimal or 0x hex). "= value" after a key sets
// the key's default value (the empty value name). Quoted texts use '' for
// a quote inside. Braces of blocks stand apart, with blanks or line ends
// around them, so that a name like {class id} stays one word. Names and
// texts may hold placeholders %NAME% (the caller's replacements, letter
// case ignored) and %% for a percent sign.
// Registering creates every key and sets its values; ForceRemove first
// removes the key's existing tree, Delete removes it and creates nothing.
// Unregistering removes every plain and ForceRemove key as a whole tree;
// a NoRemove key (a shared parent such as CLSID or AppID) stays, only its
// own listed values and the keys of its block go.
