// Change recording: the modified flag, and undoing a change request.
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

// The source covers a declaration, a prefix declaration for x, attributes, a CDATA section, an
// empty element, a comment and a prefixed element, so each edit below has its own construct to
// touch. The rollback tests compare Xml() with this text byte for byte, so an unedited parse must
// write it back exactly, trailing line end included.
const char* const kDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<catalog xmlns:x=\"urn:x\">\n"
    "  <info lang=\"en\" id=\"7\">\n"
    "    <title>Old title</title>\n"
    "    <code><![CDATA[a<b]]></code>\n"
    "    <empty/>\n"
    "  </info>\n"
    "  <!-- items -->\n"
    "  <items>\n"
    "    <item>one</item>\n"
    "    <item>two</item>\n"
    "    <x:item>three</x:item>\n"
    "  </items>\n"
    "</catalog>\n";

// what is passed to SCOPED_TRACE so that a failure inside a loop names the edit; apply looks its
// nodes up again on the document it is given, so the same edit can run on any fresh parse.
struct Edit {
  const char* what;
  std::function<void(Document&)> apply;
};

// Both helpers dereference their lookups without a check and rely on kDoc holding info and items
// under the root.
Node* Info(Document& d) { return d.RootElement()->FindChild("info"); }
Node* Items(Document& d) { return d.RootElement()->FindChild("items"); }

// A fresh vector is built on each call. "remove the root" stays last, and the mixed rollback test
// skips it by name, because every other edit reaches its nodes through RootElement().
std::vector<Edit> Edits() {
  return {
      {"create an element", [](Document& d) { Info(d)->FindOrCreateChild("new"); }},
      {"create a nested path",
       [](Document& d) {
         // Neither a nor b exists in kDoc, so each FindOrCreate in the chain creates a node and
         // hands it on, making three new nodes in one step.
         d.RootElement()->FindOrCreateChild("a")->FindOrCreateChild("b")->FindOrCreateAttribute("c");
       }},
      {"create an attribute", [](Document& d) { Info(d)->FindOrCreateAttribute("extra"); }},
      {"insert an element", [](Document& d) { Items(d)->InsertElement(1, "item"); }},
      {"insert a prefixed element", [](Document& d) { Items(d)->InsertElement(0, "x:item"); }},
      {"remove a child", [](Document& d) { Items(d)->RemoveChild(Items(d)->ChildAt(1)); }},
      {"delete a child by name", [](Document& d) { Items(d)->DeleteChild("item"); }},
      {"delete a comment", [](Document& d) { d.RootElement()->DeleteChild("#comment"); }},
      {"delete an attribute", [](Document& d) { Info(d)->DeleteAttribute("lang"); }},
      {"set a text", [](Document& d) { Info(d)->FindChild("title")->SetText("New"); }},
      {"set a CDATA text", [](Document& d) { Info(d)->FindChild("code")->SetText("z"); }},
      {"set the text of an empty element",
       [](Document& d) { Info(d)->FindChild("empty")->SetText("filled"); }},
      {"set an attribute", [](Document& d) { Info(d)->FindAttribute("id")->SetText("8"); }},
      {"remove the root", [](Document& d) { d.DocumentNode()->RemoveChild(d.RootElement()); }},
  };
}

// Each edit runs on its own parse, so edits never stack; MarkSaved must clear the flag that the
// edit set.
TEST(ChangeTest, EveryEditMarksTheDocumentModified) {
  for (const Edit& e : Edits()) {
    SCOPED_TRACE(e.what);
    auto doc = Parse(kDoc);
    EXPECT_FALSE(doc->IsModified());
    e.apply(*doc);
    EXPECT_TRUE(doc->IsModified());
    doc->MarkSaved();
    EXPECT_FALSE(doc->IsModified());
  }
}

// title and id already exist, so the two FindOrCreate calls only find, and the two deletes name
// nothing that exists; writing through Xml() and SaveText() must not count as a change either.
TEST(ChangeTest, ReadsAndLookupsAreNoChange) {
  auto doc = Parse(kDoc);
  Node* info = Info(*doc);
  info->FindChild("title")->Text();
  info->FindChild("empty")->Text();
  info->FindChild("nothing");
  info->FindAttribute("lang");
  info->FindOrCreateChild("title");
  info->FindOrCreateAttribute("id");
  info->DeleteChild("nothing");
  info->DeleteAttribute("nothing");
  doc->Xml();
  doc->SaveText();
  doc->Encoding();
  EXPECT_FALSE(doc->IsModified());
  // A failed edit is no change either.
  EXPECT_TRUE(CatchError([&] { info->SetText("x"); }).has_value());
  EXPECT_TRUE(CatchError([&] { info->FindOrCreateChild("1bad"); }).has_value());
  EXPECT_FALSE(doc->IsModified());
}

TEST(ChangeTest, LoadingClearsTheModifiedFlag) {
  auto doc = Parse(kDoc);
  Info(*doc)->FindOrCreateChild("new");
  ASSERT_TRUE(doc->IsModified());
  // Loading new bytes into the same document replaces what was edited, so the flag falls back to
  // false.
  doc->LoadFromBytes(kDoc);
  EXPECT_FALSE(doc->IsModified());
}

// Each edit is checked on both the written text and the Dump tree. The flag must end false because
// it was false at BeginChange.
TEST(ChangeTest, RollbackUndoesEachEdit) {
  for (const Edit& e : Edits()) {
    SCOPED_TRACE(e.what);
    auto doc = Parse(kDoc);
    std::string before = Dump(*doc);
    doc->BeginChange();
    e.apply(*doc);
    doc->RollbackChange();
    EXPECT_EQ(doc->Xml(), kDoc);
    EXPECT_EQ(Dump(*doc), before);
    EXPECT_FALSE(doc->IsModified());
  }
}

TEST(ChangeTest, RollbackUndoesAMixOfEdits) {
  auto doc = Parse(kDoc);
  std::string before = Dump(*doc);
  doc->BeginChange();
  for (const Edit& e : Edits()) {
    // The edits here act on one document in turn, so "delete a child by name" sees the list as
    // "remove a child" left it. Removing the root would leave nothing for the following lookups to
    // find.
    if (std::string(e.what) == "remove the root") continue;
    e.apply(*doc);
  }
  // Edits on nodes made within the same change.
  Node* made = Items(*doc)->InsertElement(0, "made");
  made->SetText("v");
  made->FindOrCreateAttribute("k")->SetText("w");
  made->SetText("v2");
  Items(*doc)->RemoveChild(made);
  Items(*doc)->FindOrCreateChild("later");
  Items(*doc)->DeleteChild("later");
  // This guards that the edits left a visible difference, so the equality after the rollback shows
  // something was undone.
  ASSERT_NE(Dump(*doc), before);
  doc->RollbackChange();
  EXPECT_EQ(doc->Xml(), kDoc);
  EXPECT_EQ(Dump(*doc), before);
  EXPECT_FALSE(doc->IsModified());
}

// The pointers are taken before the change. The test expects the very same node objects back after
// the rollback, not equal copies: the removed second child and the text node that SetText
// replaced.
TEST(ChangeTest, RollbackKeepsNodeHandles) {
  auto doc = Parse(kDoc);
  Node* items = Items(*doc);
  Node* second = items->ChildAt(1);
  Node* title_text = Info(*doc)->FindChild("title")->FirstChild();
  doc->BeginChange();
  items->RemoveChild(second);
  Info(*doc)->FindChild("title")->SetText("changed");
  doc->RollbackChange();
  EXPECT_EQ(items->ChildAt(1), second);
  EXPECT_EQ(second->Parent(), items);
  EXPECT_EQ(second->Text(), "two");
  EXPECT_EQ(Info(*doc)->FindChild("title")->FirstChild(), title_text);
  EXPECT_EQ(title_text->Text(), "Old title");
  // Edits after the rollback work on the restored tree.
  second->SetText("deux");
  // The restored nodes must still take edits and be written correctly: the tree written out and
  // read again must match the one in memory.
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

TEST(ChangeTest, RollbackAfterAFailedStep) {
  auto doc = Parse(kDoc);
  doc->BeginChange();
  Node* a = doc->RootElement()->FindOrCreateChild("a");
  Node* b = a->FindOrCreateChild("b");
  // kDoc declares only the prefix x, so creating "q:c" is expected to fail. a and b, created
  // earlier in the change, must still be removed by the rollback.
  EXPECT_TRUE(CatchError([&] { b->FindOrCreateChild("q:c"); }).has_value());
  doc->RollbackChange();
  EXPECT_EQ(doc->Xml(), kDoc);
  EXPECT_FALSE(doc->IsModified());
}

// The document is already modified when the change begins, so the rollback restores that state
// (flag true, title "first"), not the parsed source.
TEST(ChangeTest, RollbackRestoresTheEarlierModifiedState) {
  auto doc = Parse(kDoc);
  Info(*doc)->FindChild("title")->SetText("first");
  std::string after_first = doc->Xml();
  doc->BeginChange();
  Info(*doc)->FindChild("title")->SetText("second");
  Items(*doc)->DeleteChild("item");
  doc->RollbackChange();
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->Xml(), after_first);
}

// A commit keeps both the edit and the flag. A later change is undone only back to its own
// BeginChange, which here comes after MarkSaved, so the flag ends false.
TEST(ChangeTest, CommitKeepsTheChanges) {
  auto doc = Parse(kDoc);
  doc->BeginChange();
  Info(*doc)->FindChild("title")->SetText("kept");
  doc->CommitChange();
  EXPECT_TRUE(doc->IsModified());
  std::string committed = doc->Xml();
  // A later change request undoes only its own edits.
  doc->MarkSaved();
  doc->BeginChange();
  Items(*doc)->DeleteChild("item");
  Info(*doc)->FindChild("title")->SetText("dropped");
  doc->RollbackChange();
  EXPECT_EQ(doc->Xml(), committed);
  EXPECT_EQ(Info(*doc)->FindChild("title")->Text(), "kept");
  EXPECT_FALSE(doc->IsModified());
}

// A change with no edits, whether rolled back or committed, must leave both the text and the flag
// as they were.
TEST(ChangeTest, EmptyChangeLeavesEverything) {
  auto doc = Parse(kDoc);
  doc->BeginChange();
  doc->RollbackChange();
  EXPECT_EQ(doc->Xml(), kDoc);
  EXPECT_FALSE(doc->IsModified());
  doc->BeginChange();
  doc->CommitChange();
  EXPECT_FALSE(doc->IsModified());
}

TEST(ChangeTest, RollbackRestoresTheRootOfAnEmptyDocument) {
  // Create gives a document without a root element; Activate is called before it is edited.
  auto doc = Document::Create();
  doc->Activate();
  doc->BeginChange();
  doc->DocumentNode()->FindOrCreateChild("root")->SetText("x");
  doc->RollbackChange();
  EXPECT_EQ(doc->RootElement(), nullptr);
  // The rollback must drop the root that was created under the document node, leaving it with no
  // children, so that a root with another name can be created afterwards.
  EXPECT_EQ(doc->DocumentNode()->ChildCount(), 0u);
  // The root can be created again.
  doc->DocumentNode()->FindOrCreateChild("other");
  EXPECT_EQ(doc->RootElement()->Name(), "other");
}

// The names in a list of children or attributes, read forward, each
// checked to know its parent and its place; a defaulted attribute marked.
std::string ListOf(Node* owner, bool attributes) {
  std::string out;
  std::size_t i = 0;
  // The comma in the step advances the node and i together, so i is the position the node should
  // report.
  for (Node* n = attributes ? owner->FirstAttribute() : owner->FirstChild(); n;
       n = attributes ? n->NextAttribute() : n->NextSibling(), ++i) {
    EXPECT_EQ(n->Parent(), owner) << n->Name();
    EXPECT_EQ(n->Position(), i) << n->Name();
    if (!out.empty()) out += ' ';
    out += std::string(n->Name()) + (n->IsDefaulted() ? "(d)" : "");
  }
  // The count is checked after the walk, so a stored count out of step with the links fails here,
  // even when every node that is reached is correct.
  EXPECT_EQ(attributes ? owner->AttributeCount() : owner->ChildCount(), i);
  return out;
}

std::string WithCrLf(std::string text) {
  // After inserting CR at at, the LF moves to at + 1, so stepping by 2 goes past it. For example,
  // "a\nb" finds LF at 1, becomes "a\r\nb", and the next search starts at 3 and finds nothing.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, 1, '\r');
  return text;
}

// Lists of children and attributes link each node to the next alone: an
// edit at their first, a middle or their last node finds its neighbours by
// walking from the first. Each edit gives the list, the written text (also
// with kept line ends, all CR LF, and of children mixed ones, where the
// layout between nodes that still stand in the source is copied from there)
// and a tree that reads back as it is; its rollback gives the source again,
// and the same edit after it the same text.
TEST(ListEditTest, AtTheFirstAMiddleAndTheLastNode) {
  const std::string children = "<r>\n  <a/>\n  <b>t</b>\n  <c/>\n</r>\n";
  const std::string attributes = "<r>\n  <e x=\"1\" y=\"2\" z=\"3\"/>\n</r>\n";
  // Read, e lists x and q from its tag, then the defaults p and s.
  const std::string defaults =
      "<!DOCTYPE r [\n<!ATTLIST e p CDATA \"P\" q CDATA \"Q\" s CDATA \"S\">\n]>\n"
      "<r>\n  <e x=\"1\" q=\"2\"/>\n</r>\n";
  // source is a reference because the loop tells the kinds of case apart by comparing its address
  // with children. Each case must therefore bind to these very strings, not to copies.
  struct Case {
    const char* what;
    const std::string& source;
    std::function<void(Node* r)> edit;
    std::string list;     // of r's children, or of the attributes of its element e
    std::string written;  // the source with the edit
    // Of r's children: the text written with kept line ends from the
    // source whose first line ends in CR LF and the others in LF. A layout
    // that still stands in the source between two nodes is copied from
    // there (LF); one written anew takes the first line end (CR LF).
    std::string kept = {};
  };
  // This finds the element e under r; the attribute cases edit and list its attributes.
  auto e = [](Node* r) { return r->FindChild("e"); };
  const std::vector<Case> cases = {
      {"insert before the first child", children, [](Node* r) { r->InsertElement(0, "n"); }, "n a b c",
       "<r>\n  <n/>\n  <a/>\n  <b>t</b>\n  <c/>\n</r>\n",
       "<r>\r\n  <n/>\r\n  <a/>\n  <b>t</b>\n  <c/>\n</r>\n"},
      {"insert before a middle child", children, [](Node* r) { r->InsertElement(1, "n"); }, "a n b c",
       "<r>\n  <a/>\n  <n/>\n  <b>t</b>\n  <c/>\n</r>\n",
       "<r>\r\n  <a/>\r\n  <n/>\n  <b>t</b>\n  <c/>\n</r>\n"},
      {"insert before the last child", children, [](Node* r) { r->InsertElement(2, "n"); }, "a b n c",
       "<r>\n  <a/>\n  <b>t</b>\n  <n/>\n  <c/>\n</r>\n",
       "<r>\r\n  <a/>\n  <b>t</b>\r\n  <n/>\n  <c/>\n</r>\n"},
      {"insert after the last child", children, [](Node* r) { r->InsertElement(3, "n"); }, "a b c n",
       "<r>\n  <a/>\n  <b>t</b>\n  <c/>\n  <n/>\n</r>\n",
       "<r>\r\n  <a/>\n  <b>t</b>\n  <c/>\r\n  <n/>\n</r>\n"},
      {"append through a lookup", children, [](Node* r) { r->FindOrCreateChild("n")->SetText("v"); },
       "a b c n", "<r>\n  <a/>\n  <b>t</b>\n  <c/>\n  <n>v</n>\n</r>\n",
       "<r>\r\n  <a/>\n  <b>t</b>\n  <c/>\r\n  <n>v</n>\n</r>\n"},
      {"append twice, then insert between", children,
       [](Node* r) {
         r->FindOrCreateChild("m");
         r->FindOrCreateChild("o");
         // After the two appends the list is a b c m o, so index 4 is o and n goes in front of it,
         // giving a b c m n o.
         r->InsertElement(4, "n");
       },
       "a b c m n o", "<r>\n  <a/>\n  <b>t</b>\n  <c/>\n  <m/>\n  <n/>\n  <o/>\n</r>\n",
       "<r>\r\n  <a/>\n  <b>t</b>\n  <c/>\r\n  <m/>\r\n  <n/>\r\n  <o/>\n</r>\n"},
      {"remove the first child", children, [](Node* r) { r->RemoveChild(r->ChildAt(0)); }, "b c",
       "<r>\n  <b>t</b>\n  <c/>\n</r>\n", "<r>\r\n  <b>t</b>\n  <c/>\n</r>\n"},
      {"remove a middle child", children, [](Node* r) { r->RemoveChild(r->ChildAt(1)); }, "a c",
       "<r>\n  <a/>\n  <c/>\n</r>\n", "<r>\r\n  <a/>\r\n  <c/>\n</r>\n"},
      {"remove the last child", children, [](Node* r) { r->RemoveChild(r->ChildAt(2)); }, "a b",
       "<r>\n  <a/>\n  <b>t</b>\n</r>\n", "<r>\r\n  <a/>\n  <b>t</b>\r\n</r>\n"},
      {"remove the last child, then append", children,
       [](Node* r) {
         // Deleting c, the last child, and then appending checks that the append finds the new end
         // rather than the node that was removed.
         r->DeleteChild("c");
         r->FindOrCreateChild("n");
       },
       "a b n", "<r>\n  <a/>\n  <b>t</b>\n  <n/>\n</r>\n", "<r>\r\n  <a/>\n  <b>t</b>\r\n  <n/>\r\n</r>\n"},
      {"remove every child from the last, then append", children,
       [](Node* r) {
         while (r->HasChildNodes()) r->RemoveChild(r->ChildAt(r->ChildCount() - 1));
         // Removing from the end three times empties r. The expected text shows that no layout is
         // kept between r's tags after that, so the appended n stands right after <r>.
         r->FindOrCreateChild("n");
       },
       "n", "<r><n/></r>\n", "<r><n/></r>\n"},
      {"remove the first attribute", attributes, [&](Node* r) { e(r)->DeleteAttribute("x"); }, "y z",
       "<r>\n  <e y=\"2\" z=\"3\"/>\n</r>\n"},
      {"remove a middle attribute", attributes, [&](Node* r) { e(r)->DeleteAttribute("y"); }, "x z",
       "<r>\n  <e x=\"1\" z=\"3\"/>\n</r>\n"},
      {"remove the last attribute", attributes, [&](Node* r) { e(r)->DeleteAttribute("z"); }, "x y",
       "<r>\n  <e x=\"1\" y=\"2\"/>\n</r>\n"},
      {"add an attribute after the last", attributes,
       [&](Node* r) { e(r)->FindOrCreateAttribute("w")->SetText("4"); }, "x y z w",
       "<r>\n  <e x=\"1\" y=\"2\" z=\"3\" w=\"4\"/>\n</r>\n"},
      {"remove every attribute, then add one", attributes,
       [&](Node* r) {
         // The deletion order takes the last attribute, then the first, then the only one left.
         for (const char* name : {"z", "x", "y"}) e(r)->DeleteAttribute(name);
         e(r)->FindOrCreateAttribute("w")->SetText("4");
       },
       "w", "<r>\n  <e w=\"4\"/>\n</r>\n"},
      {"add an attribute before the first default", defaults,
       [&](Node* r) { e(r)->FindOrCreateAttribute("w")->SetText("4"); }, "x q w p(d) s(d)",
       "<!DOCTYPE r [\n<!ATTLIST e p CDATA \"P\" q CDATA \"Q\" s CDATA \"S\">\n]>\n"
       "<r>\n  <e x=\"1\" q=\"2\" w=\"4\"/>\n</r>\n"},
      {"set the first default: it keeps its place", defaults,
       [&](Node* r) { e(r)->FindAttribute("p")->SetText("v"); }, "x q p s(d)",
       "<!DOCTYPE r [\n<!ATTLIST e p CDATA \"P\" q CDATA \"Q\" s CDATA \"S\">\n]>\n"
       "<r>\n  <e x=\"1\" q=\"2\" p=\"v\"/>\n</r>\n"},
      {"set the last default: it goes before the others", defaults,
       [&](Node* r) { e(r)->FindAttribute("s")->SetText("v"); }, "x q s p(d)",
       "<!DOCTYPE r [\n<!ATTLIST e p CDATA \"P\" q CDATA \"Q\" s CDATA \"S\">\n]>\n"
       "<r>\n  <e x=\"1\" q=\"2\" s=\"v\"/>\n</r>\n"},
      {"remove an attribute with a default: it goes among the defaults", defaults,
       [&](Node* r) { e(r)->DeleteAttribute("q"); }, "x p(d) q(d) s(d)",
       "<!DOCTYPE r [\n<!ATTLIST e p CDATA \"P\" q CDATA \"Q\" s CDATA \"S\">\n]>\n"
       "<r>\n  <e x=\"1\"/>\n</r>\n"},
      {"remove the first attribute before defaults", defaults, [&](Node* r) { e(r)->DeleteAttribute("x"); },
       "q p(d) s(d)",
       "<!DOCTYPE r [\n<!ATTLIST e p CDATA \"P\" q CDATA \"Q\" s CDATA \"S\">\n]>\n"
       "<r>\n  <e q=\"2\"/>\n</r>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // of_attributes is true for both the attributes and the defaults sources.
    const bool of_attributes = &c.source != &children;
    auto list = [&](Document& doc) {
      Node* r = doc.RootElement();
      return of_attributes ? ListOf(e(r), true) : ListOf(r, false);
    };
    auto doc = Parse(c.source);
    // The list is taken from a fresh parse before any edit and compared again after the rollback
    // further down.
    const std::string before = list(*doc);
    c.edit(doc->RootElement());
    EXPECT_EQ(list(*doc), c.list);
    const std::string written = doc->SaveText();
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(ReadsBackAs(written, *doc));
    EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));

    // The same edit on a copy whose line ends are all CR LF must, with LineEnds::kKeep, give the
    // LF result with every LF turned into CR LF.
    auto crlf = Parse(WithCrLf(c.source));
    c.edit(crlf->RootElement());
    EXPECT_EQ(crlf->SaveText(LineEnds::kKeep), WithCrLf(c.written));
    if (!of_attributes) {
      // Only the line end after <r> becomes CR LF. Before the edit, saving with kept line ends
      // must reproduce this mixed source exactly.
      const std::string mixed = "<r>\r" + c.source.substr(3);
      auto kept = Parse(mixed);
      EXPECT_EQ(kept->SaveText(LineEnds::kKeep), mixed);
      c.edit(kept->RootElement());
      EXPECT_EQ(kept->SaveText(LineEnds::kKeep), c.kept);
      EXPECT_TRUE(ReadsBackAs(c.kept, *kept));
    }

    // The undo check uses a third parse. After the rollback, the list, the text and the tree must
    // match a fresh parse.
    auto undone = Parse(c.source);
    undone->BeginChange();
    c.edit(undone->RootElement());
    undone->RollbackChange();
    EXPECT_EQ(list(*undone), before);
    EXPECT_EQ(undone->SaveText(), c.source);
    EXPECT_EQ(Dump(*undone), Dump(*Parse(c.source)));
    // Running the same edit again after the rollback must give the same text and list, so the
    // rollback leaves nothing behind that changes a repeated edit.
    c.edit(undone->RootElement());
    EXPECT_EQ(undone->SaveText(), c.written);
    EXPECT_EQ(list(*undone), c.list);
  }
}

}  // namespace
}  // namespace vormel::xmldom::test
