// Documents whose document type names an external DTD, which is never read:
// what their entity references read as, that a write-back keeps them as
// written, and that attributes the DTD only defaults are never written.
#include <set>
#include <string>
#include <vector>

#include "test_util.h"
#include "xmldom/html_entities.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom::test {
namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << from << "\" in " << text;
    return text;
  }
  return text.replace(at, from.size(), to);
}

// What the references of a document type's DTD read as.
enum class Reads {
  kHtmlEntities,  // the HTML entities as characters, other references as written
  kAsWritten,     // every reference that is not declared as written (none expands)
  kRefused,       // an undeclared reference fails the load
};

// In a document whose element <t w='1'> holds `text` as written, and which
// has an element <e>edit</e>: an edit of <e>, of t's attribute w, and then
// of t's text (to `new_text`, written as `new_written`). Each leaves what no
// edit touched as it was written.
void ExpectEditsKeepTheRest(Document& doc, const std::string& xml, const std::string& text,
                            const std::string& new_text, const std::string& new_written) {
  Node* t = doc.RootElement()->FindChild("t");
  doc.RootElement()->FindChild("e")->SetText("new");
  std::string expected = Replaced(xml, "<e>edit</e>", "<e>new</e>");
  EXPECT_EQ(doc.SaveText(), expected) << "an edit of another element";
  t->FindAttribute("w")->SetText("2");
  expected = Replaced(expected, "w='1'>", "w=\"2\">");
  EXPECT_EQ(doc.SaveText(), expected) << "an edit of the start tag";
  t->SetText(new_text);
  expected = Replaced(expected, ">" + text + "</t>", ">" + new_written + "</t>");
  EXPECT_EQ(doc.SaveText(), expected) << "an edit of the text replaces it, written in the component's form";
}

TEST(DtdTest, DocumentTypesTimesReferences) {
  struct Form {
    const char* name;
    std::string prolog;
    Reads reads;
  };
  auto public_id = [](const std::string& id) {
    return Form{id.c_str(), "<!DOCTYPE r PUBLIC \"" + id + "\" \"http://example.com/r.dtd\">\n",
                Reads::kHtmlEntities};
  };
  const std::vector<std::string> known_ids = {
      "-//W3C//DTD XHTML 1.0 Strict//EN",   "-//W3C//DTD XHTML 1.0 Transitional//EN",
      "-//W3C//DTD XHTML 1.0 Frameset//EN", "-//W3C//DTD XHTML 1.1//EN",
      "-//W3C//DTD XHTML Basic 1.0//EN",    "-//W3C//DTD XHTML Basic 1.1//EN",
      "-//W3C//DTD HTML 4.01//EN",          "-//W3C//DTD HTML 4.01 Transitional//EN",
      "-//W3C//DTD HTML 4.01 Frameset//EN", "-//Netscape Communications//DTD RSS 0.91//EN",
      "-//UserLand//DTD RSS 0.91//EN",
  };
  std::vector<Form> forms;
  for (const std::string& id : known_ids) forms.push_back(public_id(id));
  forms.push_back({"public identifier in other letter case",
                   "<!DOCTYPE rss PUBLIC \"-//Userland//DTD RSS 0.91//EN\" \"rss.dtd\">\n",
                   Reads::kHtmlEntities});
  forms.push_back(
      {"known public identifier with an internal subset",
       "<!DOCTYPE r PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"x.dtd\" [\n  <!ENTITY own \"o\">\n]>\n",
       Reads::kHtmlEntities});
  forms.push_back({"unknown public identifier",
                   "<!DOCTYPE r PUBLIC \"-//Example//DTD Unknown 1.0//EN\" \"http://example.com/u.dtd\">\n",
                   Reads::kAsWritten});
  forms.push_back({"system identifier only", "<!DOCTYPE r SYSTEM \"r.dtd\">\n", Reads::kAsWritten});
  forms.push_back({"standalone=\"no\"",
                   "<?xml version=\"1.0\" standalone=\"no\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n",
                   Reads::kAsWritten});
  // A parameter entity reference in the internal subset may declare anything,
  // as an external subset may: undeclared entities are a validity matter.
  forms.push_back({"internal subset referring to an internal parameter entity",
                   "<!DOCTYPE r [\n  <!ENTITY % pe \"<!ENTITY own 'o'>\">\n  %pe;\n]>\n", Reads::kAsWritten});
  forms.push_back({"internal subset referring to an external parameter entity",
                   "<!DOCTYPE r [\n  <!ENTITY % pe SYSTEM \"pe.ent\">\n  %pe;\n]>\n", Reads::kAsWritten});
  forms.push_back({"standalone=\"yes\" with a parameter entity reference",
                   "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
                   "<!DOCTYPE r [\n  <!ENTITY % pe \"<!ENTITY own 'o'>\">\n  %pe;\n]>\n",
                   Reads::kRefused});
  forms.push_back({"internal subset only", "<!DOCTYPE r [\n  <!ELEMENT r ANY>\n]>\n", Reads::kRefused});
  forms.push_back({"no document type", "", Reads::kRefused});
  forms.push_back({"standalone=\"yes\" with a known public identifier",
                   "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
                   "<!DOCTYPE r PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">\n",
                   Reads::kRefused});
  forms.push_back({"standalone=\"yes\" with a system identifier",
                   "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n",
                   Reads::kRefused});

  struct Reference {
    const char* name;
    std::string text;       // the text of t
    std::string attribute;  // the value of t's attribute v
    // What they read as for Reads::kHtmlEntities and Reads::kAsWritten.
    std::string text_html, attribute_html, text_unread, attribute_unread;
  };
  const std::vector<Reference> references = {
      {"known HTML entity in a text", "a&laquo;b&nbsp;c", "v", "a\u00ABb\u00A0c", "v", "a&laquo;b&nbsp;c",
       "v"},
      {"unknown entity in a text", "a&nosuch;b", "v", "a&nosuch;b", "v", "a&nosuch;b", "v"},
      {"known HTML entity in an attribute value", "t", "x&copy;&amp;y", "t", "x\u00A9&y", "t", "x&y"},
      {"unknown entity in an attribute value", "t", "x&nosuch;y", "t", "xy", "t", "xy"},
  };

  for (const Form& form : forms)
    for (const Reference& ref : references) {
      SCOPED_TRACE(std::string(form.name) + " / " + ref.name);
      const std::string xml = form.prolog + "<r>\n  <t v=\"" + ref.attribute + "\" w='1'>" + ref.text +
                              "</t>\n  <e>edit</e>\n</r>\n";
      std::shared_ptr<Document> doc;
      auto err = CatchError([&] { doc = Parse(xml); });
      if (form.reads == Reads::kRefused) {
        EXPECT_TRUE(err.has_value()) << "accepted";
        continue;
      }
      ASSERT_FALSE(err.has_value()) << err->what();
      bool html = form.reads == Reads::kHtmlEntities;
      Node* t = doc->RootElement()->FindChild("t");
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->Text(), html ? ref.text_html : ref.text_unread);
      EXPECT_EQ(t->FindAttribute("v")->Text(), html ? ref.attribute_html : ref.attribute_unread);
      EXPECT_EQ(doc->SaveText(), xml) << "a write-back without an edit";

      ExpectEditsKeepTheRest(*doc, xml, ref.text, "&nosuch; & more", "&amp;nosuch; &amp; more");
    }
}

TEST(DtdTest, EveryHtmlEntityReadsAsItsCharacter) {
  // All 253, in texts and attribute values, written back as they stood.
  std::string body, expected;
  for (const NamedCharacter& entity : kHtmlEntities) {
    body += std::string("&") + entity.name + ";";
    std::string one;
    char32_t c = entity.code;
    if (c < 0x80) {
      one += static_cast<char>(c);
    } else if (c < 0x800) {
      one += static_cast<char>(0xC0 | (c >> 6));
      one += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      one += static_cast<char>(0xE0 | (c >> 12));
      one += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      one += static_cast<char>(0x80 | (c & 0x3F));
    }
    expected += one;
  }
  const std::string xml =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html title=\"" +
      body + "\"><p>" + body + "</p></html>";
  auto doc = Parse(xml);
  EXPECT_EQ(doc->RootElement()->FindChild("p")->Text(), expected);
  EXPECT_EQ(doc->RootElement()->FindAttribute("title")->Text(), expected);
  EXPECT_EQ(doc->SaveText(), xml);
}

TEST(DtdTest, TheHtmlEntityTableHoldsTheThreeSets) {
  // Latin-1 fills U+00A0..U+00FF in order; names are distinct.
  for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(kHtmlEntities[i].code, 0xA0 + i) << kHtmlEntities[i].name;
  std::set<std::string> names;
  for (const NamedCharacter& entity : kHtmlEntities) names.insert(entity.name);
  EXPECT_EQ(names.size(), kHtmlEntityCount);
  EXPECT_TRUE(DeclaresHtmlEntities("-//w3c//dtd xhtml 1.0 strict//en"));
  EXPECT_FALSE(DeclaresHtmlEntities("-//W3C//DTD XHTML 1.0 Strict//EN "));
  EXPECT_FALSE(DeclaresHtmlEntities("-//W3C//DTD XHTML 1.0 Strict"));
  EXPECT_FALSE(DeclaresHtmlEntities(""));
}

TEST(DtdTest, InternalDeclarationsComeBeforeTheKnownDtds) {
  // The internal subset is read first: its own declaration of a name wins.
  auto doc = Parse(
      "<!DOCTYPE r PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\" [<!ENTITY copy \"(c)\">]>"
      "<r a=\"&copy;\">&copy;&reg;</r>");
  EXPECT_EQ(doc->RootElement()->Text(), "(c)\u00AE");
  EXPECT_EQ(doc->RootElement()->FindAttribute("a")->Text(), "(c)");
}

// ASCII text as UTF-16 with a byte order mark.
std::string Utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

TEST(DtdTest, EveryEncodingKeepsReferencesAroundAnEdit) {
  // A start tag written anew still writes an attribute holding a reference
  // as it stood, and the text after it; so does an element that gets a
  // child after its text, in every form of document.
  const std::string text =
      "<!DOCTYPE r SYSTEM \"r.dtd\">\n<r><t v=\"a&nosuch;b\" w=\"1\">x&nosuch;</t></r>\n";
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"UTF-8", text},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + text},
      {"UTF-16LE", Utf16(text, false)},
      {"UTF-16BE", Utf16(text, true)},
  };
  for (const auto& [name, xml] : forms) {
    SCOPED_TRACE(name);
    auto doc = Parse(xml);
    Node* t = doc->RootElement()->FindChild("t");
    EXPECT_EQ(t->Text(), "x&nosuch;");
    EXPECT_EQ(t->FindAttribute("v")->Text(), "ab");
    t->FindAttribute("w")->SetText("2");
    std::string saved = doc->SaveText();
    EXPECT_NE(saved.find("<t v=\"a&nosuch;b\" w=\"2\">x&nosuch;</t>"), std::string::npos) << saved;
    t->InsertElement(1, "b");
    saved = doc->SaveText();
    EXPECT_NE(saved.find("<t v=\"a&nosuch;b\" w=\"2\">x&nosuch;<b/></t>"), std::string::npos) << saved;
  }
}

// An external parsed entity that the internal subset declares is never
// read: a reference to it in a text reads as written, in both readings and
// every form of document, and is kept as any reference is.
TEST(DtdTest, ExternalParsedEntitiesReadAsWrittenAndAreKept) {
  struct Case {
    const char* what;
    std::string doctype;  // before <r>
    std::string text;     // the text of t, as written
    std::string reads;    // what it reads as
  };
  const std::vector<Case> cases = {
      {"declared by a system identifier", "<!DOCTYPE r [\n  <!ENTITY part SYSTEM \"part.xml\">\n]>\n",
       "a &part; b", "a &part; b"},
      {"declared by a public identifier",
       "<!DOCTYPE r [<!ENTITY part PUBLIC \"-//Example//ENTITIES Part//EN\" \"part.xml\">]>\n", "&part;",
       "&part;"},
      {"two declared with one identifier",
       "<!DOCTYPE r [<!ENTITY one SYSTEM \"p.xml\"><!ENTITY two SYSTEM \"p.xml\">]>\n", "&two;-&one;",
       "&two;-&one;"},
      {"through an internal entity",
       "<!DOCTYPE r [<!ENTITY part SYSTEM \"p.xml\"><!ENTITY w \"(&part;)\">]>\n", "x&w;y", "x(&part;)y"},
      {"beside an external subset and an entity it may declare",
       "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY part SYSTEM \"p.xml\">]>\n", "&part;&other;", "&part;&other;"},
      {"in a standalone document",
       "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE r [<!ENTITY part SYSTEM \"p.xml\">]>\n",
       "&part;&amp;", "&part;&"},
      {"in windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<!DOCTYPE r [<!ENTITY part SYSTEM \"p.xml\">]>\n",
       "\xc6 &part;", "\xd0\x96 &part;"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (Reading reading : {Reading::kWhole, Reading::kAsNeeded}) {
      SCOPED_TRACE(std::string(c.what) + (reading == Reading::kWhole ? " / whole" : " / as needed"));
      // Large enough to be read in pieces as needed.
      const std::string xml = c.doctype + "<r>\n  <t w='1'>" + c.text + "</t>\n  <e>edit</e>\n</r>\n" +
                              std::string(sizes::kSmallFile, '\n');
      std::shared_ptr<Document> doc;
      auto err = CatchError([&] { doc = Document::FromFile(dir.Write("e.xml", xml), reading); });
      ASSERT_FALSE(err.has_value()) << err->what();
      Node* t = doc->RootElement()->FindChild("t");
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->Text(), c.reads);
      EXPECT_EQ(doc->SaveText(), xml) << "a write-back without an edit";
      ExpectEditsKeepTheRest(*doc, xml, c.text, "&part; new", "&amp;part; new");
    }
  }
  // In UTF-16 too (written back as UTF-8 once edited).
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "UTF-16BE" : "UTF-16LE");
    auto doc =
        Parse(Utf16("<!DOCTYPE r [<!ENTITY part SYSTEM \"p.xml\">]><r><t w='1'>a&part;</t></r>", big_endian));
    Node* t = doc->RootElement()->FindChild("t");
    EXPECT_EQ(t->Text(), "a&part;");
    t->FindAttribute("w")->SetText("2");
    EXPECT_NE(doc->SaveText().find("<t w=\"2\">a&part;</t>"), std::string::npos) << doc->SaveText();
  }
}

// The form of ImageMagick's configuration files: the internal subset gives
// every element a fixed xmlns="" that no start tag writes.
const char kDelegates[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE delegatemap [\n"
    "<!ELEMENT delegatemap (delegate)+>\n"
    "<!ATTLIST delegatemap xmlns CDATA #FIXED ''>\n"
    "<!ELEMENT delegate (#PCDATA)>\n"
    "<!ATTLIST delegate xmlns CDATA #FIXED '' decode CDATA #IMPLIED stealth CDATA \"False\">\n"
    "]>\n"
    "<delegatemap>\n"
    "  <delegate decode=\"bpg\" command=\"&quot;bpgdec&quot; -b 16 -o &quot;%o.png&quot; &quot;%i&quot;\"/>\n"
    "  <delegate decode=\"dot\" command=\"&quot;dot&quot; -Tsvg &quot;%i&quot; -o &quot;%o&quot;\"/>\n"
    "  <delegate decode=\"txt\" stealth=\"True\">text</delegate>\n"
    "</delegatemap>\n";

TEST(DtdTest, DefaultedAttributesReadButAreNeverWritten) {
  auto doc = Parse(kDelegates);
  Node* root = doc->RootElement();
  Node* first = root->FindChild("delegate");
  Node* third = root->ChildAt(2);
  // Read: the defaults answer, after the attributes the tag writes.
  EXPECT_EQ(first->AttributeCount(), 4u);
  EXPECT_EQ(first->AttributeAt(0)->Name(), "decode");
  EXPECT_EQ(first->FindAttribute("xmlns")->Text(), "");
  EXPECT_EQ(first->FindAttribute("stealth")->Text(), "False");
  EXPECT_EQ(third->FindAttribute("stealth")->Text(), "True");
  EXPECT_EQ(third->AttributeCount(), 3u);

  // An edit of each element's start tag changes that line alone.
  first->FindAttribute("decode")->SetText("bpg2");
  root->ChildAt(1)->FindOrCreateAttribute("mode")->SetText("encode");
  third->FindAttribute("stealth")->SetText("Yes");
  std::string expected = Replaced(kDelegates, "decode=\"bpg\"", "decode=\"bpg2\"");
  expected = Replaced(expected, "-o &quot;%o&quot;\"/>", "-o &quot;%o&quot;\" mode=\"encode\"/>");
  expected = Replaced(expected, "stealth=\"True\"", "stealth=\"Yes\"");
  EXPECT_EQ(doc->SaveText(), expected);
  EXPECT_EQ(doc->Xml().find("xmlns="), std::string::npos) << "the component's own form writes a default";
}

TEST(DtdTest, ADefaultedAttributeSetIsWrittenAndRemovedIsNoChange) {
  auto doc = Parse(kDelegates);
  Node* first = doc->RootElement()->FindChild("delegate");
  // Removing one that no tag writes changes nothing: it still reads its default.
  first->DeleteAttribute("stealth");
  EXPECT_EQ(first->FindAttribute("stealth")->Text(), "False");
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->SaveText(), kDelegates);

  // Set, it is the file's own; undone, it is a default again.
  doc->BeginChange();
  first->FindAttribute("stealth")->SetText("False");
  doc->RollbackChange();
  EXPECT_EQ(doc->SaveText(), kDelegates);
  first->FindAttribute("stealth")->SetText("False");
  std::string saved = doc->SaveText();
  EXPECT_EQ(saved, Replaced(kDelegates, "&quot;%i&quot;\"/>\n  <delegate decode=\"dot\"",
                            "&quot;%i&quot;\" stealth=\"False\"/>\n  <delegate decode=\"dot\""));
  // Read back, the attribute the file now holds is one.
  auto again = Parse(saved);
  again->RootElement()->FindChild("delegate")->FindAttribute("decode")->SetText("x");
  EXPECT_NE(again->SaveText().find("<delegate decode=\"x\" command="), std::string::npos);
  EXPECT_NE(again->SaveText().find(" stealth=\"False\"/>"), std::string::npos);
}

// Every edit beside attributes that the DTD defaults leaves the tree a fresh
// read of the written text gives, attribute order included, and the written
// text reads back as the tree: plain and #FIXED defaults, added, set and
// removed beside them.
TEST(DtdTest, EditsBesideDefaultedAttributesReadBackAsHeld) {
  const std::string kDoc =
      "<!DOCTYPE r [<!ATTLIST e d CDATA \"dflt\" xmlns CDATA #FIXED '' f CDATA \"f0\">"
      "<!ATTLIST e d CDATA \"second\">]>\n"
      "<r><e a=\"1\"/><e a=\"2\" d=\"own\"/></r>";
  struct Case {
    const char* what;
    void (*edit)(Node* first, Node* second);
    const char* written;  // the root element as written
    const char* d_reads;  // what the first e's d reads afterwards
  };
  const std::vector<Case> cases = {
      {"a new attribute", [](Node* e, Node*) { e->FindOrCreateAttribute("n")->SetText("x"); },
       "<r><e a=\"1\" n=\"x\"/><e a=\"2\" d=\"own\"/></r>", "dflt"},
      {"two new attributes",
       [](Node* e, Node*) {
         e->FindOrCreateAttribute("n")->SetText("x");
         e->FindOrCreateAttribute("m")->SetText("y");
       },
       "<r><e a=\"1\" n=\"x\" m=\"y\"/><e a=\"2\" d=\"own\"/></r>", "dflt"},
      {"a plain default set", [](Node* e, Node*) { e->FindAttribute("d")->SetText("mine"); },
       "<r><e a=\"1\" d=\"mine\"/><e a=\"2\" d=\"own\"/></r>", "mine"},
      {"a #FIXED default set, then a new one",
       [](Node* e, Node*) {
         e->FindAttribute("xmlns")->SetText("");
         e->FindOrCreateAttribute("n")->SetText("x");
       },
       "<r><e a=\"1\" xmlns=\"\" n=\"x\"/><e a=\"2\" d=\"own\"/></r>", "dflt"},
      {"the last default set", [](Node* e, Node*) { e->FindAttribute("f")->SetText("f1"); },
       "<r><e a=\"1\" f=\"f1\"/><e a=\"2\" d=\"own\"/></r>", "dflt"},
      {"a written attribute that has a default removed",
       [](Node* e, Node* second) {
         second->DeleteAttribute("d");
         e->FindAttribute("a")->SetText("3");
       },
       "<r><e a=\"3\"/><e a=\"2\"/></r>", "dflt"},
      {"a default removed, then a new attribute",
       [](Node* e, Node*) {
         e->DeleteAttribute("d");
         e->FindOrCreateAttribute("n")->SetText("x");
       },
       "<r><e a=\"1\" n=\"x\"/><e a=\"2\" d=\"own\"/></r>", "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Parse(kDoc);
    Node* first = doc->RootElement()->ChildAt(0);
    Node* second = doc->RootElement()->ChildAt(1);
    c.edit(first, second);
    std::string saved = doc->SaveText();
    EXPECT_EQ(saved.substr(saved.find("<r>")), c.written);
    EXPECT_TRUE(ReadsBackAs(saved, *doc));
    EXPECT_EQ(first->FindAttribute("d")->Text(), c.d_reads);
    // The held tree is the one a fresh read gives, attribute order included.
    EXPECT_EQ(Dump(*doc), Dump(*Parse(saved)));
  }
}

// A removed attribute that the DTD defaults reads its default again, and
// the removal is undone like any other change.
TEST(DtdTest, ARemovedAttributeReadsItsDefaultAgain) {
  auto doc = Parse("<!DOCTYPE r [<!ATTLIST e d CDATA \"dflt\">]><r><e d=\"own\" a=\"1\"/></r>");
  Node* e = doc->RootElement()->FirstChild();
  const std::string before = Dump(*doc);
  doc->BeginChange();
  e->DeleteAttribute("d");
  EXPECT_EQ(e->FindAttribute("d")->Text(), "dflt");
  EXPECT_EQ(e->AttributeAt(0)->Name(), "a");
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->SaveText(), "<!DOCTYPE r [<!ATTLIST e d CDATA \"dflt\">]><r><e a=\"1\"/></r>");
  doc->RollbackChange();
  EXPECT_EQ(Dump(*doc), before);
  EXPECT_EQ(e->FindAttribute("d")->Text(), "own");
}

}  // namespace
}  // namespace vormel::xmldom::test
