// Token codes of the report language. The grammar (spec_grammar.y) declares the same numbers
// for its tables and checks every one against these at compile time; four of them double as
// the Schema's type codes, so none may change.
#pragma once

#include "project.h"

constexpr int TOKEN_END = 0;

constexpr int INTEGER = 257;  // == TYPE_INT
constexpr int KW_TO = 258;    // "to" and a lone "-"
constexpr int KW_AND = 259;
constexpr int KW_OR = 260;
constexpr int PUNCT_LPAREN = 261;
constexpr int PUNCT_RPAREN = 262;
constexpr int PUNCT_GT = 263;
constexpr int PUNCT_GE = 264;  // ">=" and "=>"
constexpr int PUNCT_LT = 265;
constexpr int PUNCT_LE = 266;
constexpr int PUNCT_NE = 267;
constexpr int PUNCT_EQ = 268;
constexpr int KW_DATE = 269;  // == TYPE_DATE
constexpr int WORD = 270;     // == TYPE_TEXT
constexpr int KW_PRIORITY = 271;
constexpr int KW_ENTRY_DATE = 272;
constexpr int KW_STATUS = 273;
constexpr int STATE_NAME = 274;
constexpr int KW_ASSIGNED = 275;
constexpr int KW_ORIGINATOR = 276;
constexpr int KW_OF = 277;
constexpr int KW_PREV = 278;  // "prev" and "previous"
constexpr int OTHER = 279;
constexpr int KW_WHERE = 280;
constexpr int KW_NOT = 281;  // "not" and "!"
constexpr int KW_IS = 282;
constexpr int KW_COUNT = 283;
constexpr int KW_ORDER = 284;
constexpr int KW_BY = 285;
constexpr int KW_ASCENDING = 286;
constexpr int KW_DESCENDING = 289;
constexpr int DATE_LITERAL = 290;
constexpr int KW_MR = 291;
constexpr int KW_AGE = 292;
constexpr int KW_WITH = 293;
constexpr int KW_UNCLOSED = 294;
constexpr int KW_DEPENDENCIES = 295;
constexpr int KW_SUMMARY = 296;
constexpr int KW_DATE_PART = 297;
constexpr int KW_DEPENDS = 298;
constexpr int KW_ON = 299;
constexpr int KW_CONTAINS = 300;
constexpr int KW_DESCRIPTION = 301;
constexpr int TEXT_FIELD = 302;
constexpr int INT_FIELD = 303;
constexpr int KW_FIRST = 304;
constexpr int KW_LAST = 305;
constexpr int KW_SKIP = 306;
constexpr int DATE_FIELD = 308;
constexpr int KW_EMPTY = 309;
constexpr int KW_UPDATE = 310;
constexpr int KW_NEWSTATE = 311;
constexpr int KW_URGENT = 312;
constexpr int DECIMAL = 313;  // == TYPE_FLOAT
constexpr int FLOAT_FIELD = 314;
constexpr int KEY_STATUS_ORDER = 315;  // a sort key kind, no token
constexpr int KW_CHANGED = 320;
constexpr int KW_BEFORE = 321;
constexpr int KW_AFTER = 322;
constexpr int KW_NOCASE = 323;
constexpr int KW_TITLE = 324;

static_assert(INTEGER == TYPE_INT && KW_DATE == TYPE_DATE && WORD == TYPE_TEXT &&
                  DECIMAL == TYPE_FLOAT,
              "token codes double as type codes");
