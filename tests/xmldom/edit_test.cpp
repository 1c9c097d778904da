// Change recording: the modified flag, and undoing a change request.
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace vormel::xmldom::test {
namespace {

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

struct Edit {
  const char* what;
  std::function<void(Document&)> apply;
};

Node* Info(Document& d) { return d.RootElement()->FindChild("info"); }
Node* Items(Document& d) { return d.RootElement()->FindChild("items"); }

std::vector<Edit> Edits() {
  return {
      {"create an element", [](Document& d) { Info(d)->FindOrCreateChild("new"); }},
      {"create a nested path",
       [](Document& d) {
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
  doc->LoadFromBytes(kDoc);
  EXPECT_FALSE(doc->IsModified());
}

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
  ASSERT_NE(Dump(*doc), before);
  doc->RollbackChange();
  EXPECT_EQ(doc->Xml(), kDoc);
  EXPECT_EQ(Dump(*doc), before);
  EXPECT_FALSE(doc->IsModified());
}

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
  EXPECT_EQ(ReparsedDump(*doc), Dump(*doc));
}

TEST(ChangeTest, RollbackAfterAFailedStep) {
  auto doc = Parse(kDoc);
  doc->BeginChange();
  Node* a = doc->RootElement()->FindOrCreateChild("a");
  Node* b = a->FindOrCreateChild("b");
  EXPECT_TRUE(CatchError([&] { b->FindOrCreateChild("q:c"); }).has_value());
  doc->RollbackChange();
  EXPECT_EQ(doc->Xml(), kDoc);
  EXPECT_FALSE(doc->IsModified());
}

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
  auto doc = Document::Create();
  doc->Activate();
  doc->BeginChange();
  doc->DocumentNode()->FindOrCreateChild("root")->SetText("x");
  doc->RollbackChange();
  EXPECT_EQ(doc->RootElement(), nullptr);
  EXPECT_EQ(doc->DocumentNode()->ChildCount(), 0u);
  // The root can be created again.
  doc->DocumentNode()->FindOrCreateChild("other");
  EXPECT_EQ(doc->RootElement()->Name(), "other");
}

}  // namespace
}  // namespace vormel::xmldom::test
