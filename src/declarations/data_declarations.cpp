// CONST, VAR and TABLE declarations, with the explicit address, the type
// name and the name lists that routine parameters share with them.
#include <strings.h>

#include <vector>

#include "declarations/declarations.h"
#include "diagnostics/diagnostics.h"
#include "emitter/emitter.h"
#include "expressions/expressions.h"
#include "source/source.h"

namespace {
// Bit 15 of a named bit's address marks a bit declared with "!".

// Expects an identifier and enters it; TokenText is the identifier's text
// until the next token is scanned.
Symbol* DefineIdentifier(SymbolClass symbolClass) {
  ExpectToken(TokenIdentifier);
  return DefineSymbol(symbolClass, TokenText());
}

// "(" name { "," name } ")": the names become the constants 0, 1, 2, ...
void ParseEnumeration() {
  uint16_t ordinal = 0;
  do {
    AcceptToken();  // "(" or ","
    Symbol* value = DefineIdentifier(ClassConst);
    value->type = TypeWord;
    value->address = ordinal++;
  } while (PeekToken() == TokenComma);
  ExpectToken(TokenRParen);
}

// One entry of a bit list: "*" leaves the bit unnamed.
void ParseBitEntry(const Symbol& byte, unsigned bit) {
  if (PeekToken() == TokenStar) return AcceptToken();
  const bool inverted = PeekToken() == TokenBang;
  if (inverted) AcceptToken();
  Symbol* named = DefineIdentifier(ClassBit);
  named->type = TypeBit;
  named->space = byte.space;
  named->address = NamedBitAddress(byte.address, bit, inverted);
}

// "[" eight entries "]", the first naming bit 7 and the last bit 0.
// A bit keeps only the low byte of its byte's address, so a byte beyond
// 0xFF (laid over an external or code variable, or placed there) would
// silently become another byte: it is refused, and its bits are declared
// all the same so that their uses raise no follow-on errors.
void ParseBitList(const Symbol& byte) {
  if (byte.address > 0xFF) Error(Msg::InvalidValue, "bit address");
  ExpectToken(TokenLBracket);
  for (unsigned bit = 8; bit-- > 0;) ParseBitEntry(byte, bit);
  ExpectToken(TokenRBracket);
}

// [ ARRAY constant OF ] type-name [ INTERN | EXTERN ]
void ParsePlainVariable(Symbol* v) {
  if (PeekToken() == TokenArray) {
    if (v->space == SpaceData) v->space = SpaceIdata;
    AcceptToken();
    v->count = ConstExpression();
    ExpectToken(TokenOf);
  }
  ParseTypeName(v);
  if (PeekToken() == TokenIntern) {
    AcceptToken();
    // A variable laid over internal memory is there already.
    if (!v->isAbsolute || v->space != SpaceIdata) v->space = SpaceData;
  } else if (PeekToken() == TokenExtern) {
    AcceptToken();
    v->space = SpaceXdata;
  }
  AllocateStorage(v);
}

// One table element, repeated as often as asked and as the table has room.
void EmitTableElement(const Symbol& table, unsigned& remaining) {
  SymbolType type;
  const uint16_t value = ConstValue(type);
  unsigned repeat = 1;
  if (PeekToken() == TokenColon) {
    AcceptToken();
    repeat = ConstExpression();
  }
  for (; repeat > 0 && remaining > 0; --repeat, --remaining) {
    if (table.type == TypeByte) CodeByte(value & 0xFF);
    else CodeWord(value);
  }
}

// The elements, laid down at the table's own address or at PC.
void EmitTableData(Symbol* t) {
  const uint16_t saved = t->isAbsolute ? BeginPlacedData(t->address) : GetPC();
  if (!t->isAbsolute) t->address = saved;
  unsigned remaining = t->count;
  while (remaining > 0) {
    EmitTableElement(*t, remaining);
    if (remaining > 0) ExpectToken(TokenComma);
  }
  if (t->isAbsolute) EndPlacedData(saved);
  CountTableBytes(static_cast<unsigned long>(t->count) * TypeWidth(t->type));
}

// A placement that names something lays the variable over it. A numeric
// constant is its value, as though the number had been written, so the
// variable keeps its own space; an undefined name (already reported) gives
// address 0 in the variable's own space. Over internal memory the variable
// stays in internal memory, also above the direct range, where a plain
// address would mean a special function register: it is marked as an
// internal array is before its placement.
void PlaceOver(Symbol* s, const Symbol* target) {
  s->address = target != nullptr ? target->address : 0;
  if (target == nullptr || target->space == SpaceNone) return;
  s->space = target->space == SpaceData ? SpaceIdata : target->space;
}
}  // namespace

void ParseTypeName(Symbol* symbol) {
  switch (PeekToken()) {
    case TokenByte:
      symbol->type = TypeByte;
      // CHAR is BYTE; only a debugger shows it otherwise.
      if (strcasecmp(TokenText(), "CHAR") == 0) symbol->shownAs = ShownAsCharacter;
      break;
    case TokenWord:
      symbol->type = TypeWord;
      break;
    case TokenStringType:
      symbol->type = TypeString;
      break;
    default:
      Error(Msg::TypeExpected);
  }
  AcceptToken();
}

void ParsePlacement(Symbol* symbol) {
  if (PeekToken() != TokenLBracket) return;
  AcceptToken();
  if (PeekToken() == TokenIdentifier) {
    AcceptToken();
    PlaceOver(symbol, LookupSymbol(TokenText()));
  } else {
    symbol->address = ConstExpression();
  }
  symbol->isAbsolute = true;
  ExpectToken(TokenRBracket);
}

void ParseConstDecl() {
  ExpectToken(TokenConst);
  Symbol* c = DefineIdentifier(ClassConst);
  ExpectToken(TokenEqual);
  SymbolType type;
  const uint16_t value = ConstValue(type);
  c->type = type;
  c->space = type == TypeString ? SpaceCode : SpaceNone;
  c->address = value;
  ExpectToken(TokenSemicolon);
}

void ShareDeclaration(Symbol* name, const Symbol& first) {
  name->type = first.type;
  name->count = first.count;
  name->space = first.space;
  name->isReference = first.isReference;
  name->shownAs = first.shownAs;
  AllocateStorage(name);
}

std::vector<Symbol*> ParseNameList(SymbolClass symbolClass) {
  std::vector<Symbol*> names{DefineIdentifier(symbolClass)};
  while (PeekToken() == TokenComma) {
    AcceptToken();
    names.push_back(DefineIdentifier(symbolClass));
  }
  if (names.size() > 1 && PeekToken() == TokenLBracket)
    AddNote(CurrentPlace(), Msg::ListWithoutAddress);
  return names;
}

void ParseVarDecl() {
  ExpectToken(TokenVar);
  const std::vector<Symbol*> names = ParseNameList(ClassVar);
  Symbol* v = names.front();
  for (Symbol* name : names) name->space = SpaceData;
  if (names.size() == 1) ParsePlacement(v);
  ExpectToken(TokenColon);
  const TokenCode form = PeekToken();
  if (form == TokenLBracket && names.size() > 1) {
    // Named bits belong to one byte.
    AddNote(CurrentPlace(), Msg::BitsOfOneByte);
    Error(Msg::TypeExpected);
  }
  if (form == TokenLParen || form == TokenLBracket) {
    for (Symbol* name : names) {
      name->type = TypeByte;
      if (form == TokenLParen) name->shownAs = ShownAsEnumeration;
      AllocateStorage(name);
    }
    if (form == TokenLParen) ParseEnumeration();
    else ParseBitList(*v);
  } else {
    ParsePlainVariable(v);
    for (size_t i = 1; i < names.size(); ++i) ShareDeclaration(names[i], *v);
  }
  ExpectToken(TokenSemicolon);
}

void ParseTableDecl() {
  ExpectToken(TokenTableKeyword);
  Symbol* t = DefineIdentifier(ClassVar);
  ParsePlacement(t);
  ExpectToken(TokenColon);
  ExpectToken(TokenArray);
  t->count = ConstExpression();
  ExpectToken(TokenOf);
  ParseTypeName(t);
  ExpectToken(TokenEqual);
  ExpectToken(TokenLBracket);
  t->space = SpaceCode;
  EmitTableData(t);
  ExpectToken(TokenRBracket);
  ExpectToken(TokenSemicolon);
}
