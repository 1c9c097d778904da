// The events of a document as expat gives them to the document component,
// and as the reader of the common document gives them, in one form that two
// streams can be compared in: one string per event, with the input bytes it
// stands at. expat is set up as the component sets it up (no namespace
// processing, the same handlers, parameter entities of the internal subset
// parsed), and the pieces it gives one text in are joined.
#pragma once

#include <expat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmldom/reader.h"

namespace vormel::xmldom::testing {

using Events = std::vector<std::string>;

inline void PutField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ' ';
}

inline std::string At(std::size_t begin, std::size_t end) {
  return "@" + std::to_string(begin) + "-" + std::to_string(end);
}

// A text event: "T <text> @begin-end". Consecutive ones are one text.
inline void AddText(Events& events, std::string_view text, std::size_t begin, std::size_t end) {
  if (!events.empty() && events.back().starts_with("T ")) {
    std::string& last = events.back();
    std::size_t colon = last.find(':');
    std::size_t size = std::stoul(last.substr(2, colon - 2));
    std::string joined = last.substr(colon + 1, size);
    std::size_t first_begin = std::stoul(last.substr(last.rfind('@') + 1));
    joined += text;
    last = "T ";
    PutField(last, joined);
    last += At(first_begin, end);
    return;
  }
  std::string e = "T ";
  PutField(e, text);
  e += At(begin, end);
  events.push_back(e);
}

class ExpatRecorder {
 public:
  // The events of `bytes` parsed as one last buffer; nothing when expat
  // refuses the document.
  static std::optional<Events> Read(std::string_view bytes) {
    ExpatRecorder r;
    XML_Parser p = XML_ParserCreate(nullptr);
    r.parser_ = p;
    XML_SetUserData(p, &r);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    XML_SetCommentHandler(p, OnComment);
    XML_SetProcessingInstructionHandler(p, OnPi);
    XML_SetCdataSectionHandler(p, OnCdataStart, OnCdataEnd);
    XML_SetXmlDeclHandler(p, OnXmlDecl);
    XML_SetDoctypeDeclHandler(p, OnDoctypeStart, OnDoctypeEnd);
    XML_SetEntityDeclHandler(p, OnEntityDecl);
    XML_SetSkippedEntityHandler(p, OnSkippedEntity);
    XML_SetAttlistDeclHandler(p, OnAttlistDecl);
    XML_SetExternalEntityRefHandler(p, OnExternalEntity);
    XML_SetUnknownEncodingHandler(p, OnUnknownEncoding, &r);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
    XML_Status status = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    XML_ParserFree(p);
    if (status != XML_STATUS_OK) return std::nullopt;
    return r.events_;
  }

 private:
  static ExpatRecorder& Self(void* p) { return *static_cast<ExpatRecorder*>(p); }
  std::string Here() const {
    auto begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_));
    return At(begin, begin + static_cast<std::size_t>(XML_GetCurrentByteCount(parser_)));
  }
  void Add(std::string event) { events_.push_back(std::move(event) + Here()); }

  static void XMLCALL OnStart(void* s, const XML_Char* name, const XML_Char** atts) {
    std::string e = "S ";
    PutField(e, name);
    for (const XML_Char** a = atts; *a; a += 2) {
      PutField(e, a[0]);
      PutField(e, a[1]);
    }
    Self(s).Add(e);
  }
  static void XMLCALL OnEnd(void* s, const XML_Char*) { Self(s).Add("E "); }
  static void XMLCALL OnText(void* s, const XML_Char* text, int len) {
    auto& r = Self(s);
    auto begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(r.parser_));
    AddText(r.events_, std::string_view(text, static_cast<std::size_t>(len)), begin,
            begin + static_cast<std::size_t>(XML_GetCurrentByteCount(r.parser_)));
  }
  static void XMLCALL OnComment(void* s, const XML_Char* data) {
    std::string e = "C ";
    PutField(e, data);
    Self(s).Add(e);
  }
  static void XMLCALL OnPi(void* s, const XML_Char* target, const XML_Char* data) {
    std::string e = "P ";
    PutField(e, target);
    PutField(e, data);
    Self(s).Add(e);
  }
  static void XMLCALL OnCdataStart(void* s) { Self(s).Add("[ "); }
  static void XMLCALL OnCdataEnd(void* s) { Self(s).Add("] "); }
  static void XMLCALL OnXmlDecl(void* s, const XML_Char* version, const XML_Char* encoding, int standalone) {
    std::string e = "D ";
    PutField(e, version ? version : "");
    PutField(e, encoding ? encoding : "");
    e += std::to_string(standalone) + " ";
    Self(s).Add(e);
  }
  static void XMLCALL OnDoctypeStart(void* s, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Self(s).Add("DOCTYPE ");
  }
  static void XMLCALL OnDoctypeEnd(void*) {}
  static void XMLCALL OnEntityDecl(void* s, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    Self(s).Add("ENTITY ");
  }
  static void XMLCALL OnSkippedEntity(void* s, const XML_Char*, int) { Self(s).Add("SKIPPED "); }
  static void XMLCALL OnAttlistDecl(void* s, const XML_Char*, const XML_Char*, const XML_Char*,
                                    const XML_Char*, int) {
    Self(s).Add("ATTLIST ");
  }
  static int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*) {
    return XML_STATUS_OK;
  }
  static int XMLCALL OnUnknownEncoding(void*, const XML_Char*, XML_Encoding*) { return XML_STATUS_ERROR; }

  XML_Parser parser_ = nullptr;
  Events events_;
};

class ReaderRecorder final : public ReadSink {
 public:
  // The events of `bytes` as the reader gives them; nothing when it hands
  // the document over.
  static std::optional<Events> Read(std::string_view bytes, Delivery delivery = Delivery::kWhenChecked) {
    ReaderRecorder r;
    if (ReadCommonDocument(bytes, r, delivery) != ReadResult::kTaken) {
      // Handed over: unless it heard them as read, the sink heard nothing.
      if (delivery == Delivery::kWhenChecked && !r.events_.empty())
        return Events{"EVENTS OF A DOCUMENT HANDED OVER"};
      return std::nullopt;
    }
    return r.events_;
  }

  bool Declaration(std::string_view version, std::string_view encoding, int standalone,
                   ReadSpan at) override {
    std::string e = "D ";
    PutField(e, version);
    PutField(e, encoding);
    e += std::to_string(standalone) + " ";
    return Add(e, at);
  }
  bool StartElement(std::string_view name, const ReadAttribute* attributes, std::size_t count, bool declares,
                    ReadSpan at) override {
    std::string e = "S ";
    PutField(e, name);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
      PutField(e, attributes[i].name);
      PutField(e, attributes[i].value);
      any |= attributes[i].name.starts_with("xmlns");
    }
    if (any != declares) e = "DECLARES WRONG " + e;
    return Add(e, at);
  }
  bool EndElement(ReadSpan at) override { return Add("E ", at); }
  bool Text(std::string_view text, ReadSpan at) override {
    if (text.empty()) events_.push_back("EMPTY TEXT");
    else AddText(events_, text, at.begin, at.end);
    return stop_after_ == 0 || events_.size() < stop_after_;
  }
  bool Comment(std::string_view data, ReadSpan at) override {
    std::string e = "C ";
    PutField(e, data);
    return Add(e, at);
  }
  bool ProcessingInstruction(std::string_view target, std::string_view data, ReadSpan at) override {
    std::string e = "P ";
    PutField(e, target);
    PutField(e, data);
    return Add(e, at);
  }
  bool StartCdata(ReadSpan at) override { return Add("[ ", at); }
  bool EndCdata(ReadSpan at) override { return Add("] ", at); }

 private:
  bool Add(std::string e, ReadSpan at) {
    events_.push_back(e + At(at.begin, at.end));
    return stop_after_ == 0 || events_.size() < stop_after_;
  }
  Events events_;

 public:
  // Answers false to the event that makes `count` events (0: never), as a
  // sink that meets a fault of its own does.
  void StopAfter(std::size_t count) { stop_after_ = count; }
  const Events& events() const { return events_; }

 private:
  std::size_t stop_after_ = 0;
};

}  // namespace vormel::xmldom::testing
