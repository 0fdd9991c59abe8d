%{
// The report specification grammar: one rule a line; each action is a call into
// grammar_actions.cc. A fixed parse stack of 150 entries: one for the start, one for every
// token or part not yet reduced, one for each action inside a rule.
#include <cstring>

#include "grammar_actions.h"
#include "report_readers.h"
#include "report_run.h"
#include "report_tokens.h"
#include "scanner_actions.h"

// The stack overflows at its 151st entry; it never grows.
#define YYINITDEPTH 151
#define YYMAXDEPTH 151
%}

%code provides {
int spec_parse_lex(spec_semantic* value, report_run& run);
void spec_parse_error(report_run& run, const char* message);
}

%define api.prefix {spec_parse_}
%define api.token.prefix {TOK_}
%define api.value.type {spec_semantic}
%define api.pure full
%param {report_run& run}
%code requires { #include "grammar_actions.h" }

%token INTEGER 257 TO 258 AND 259 OR 260 LPAREN 261 RPAREN 262 GT 263 GE 264 LT 265 LE 266
%token NE 267 EQ 268 DATE 269 WORD 270 PRIORITY 271 ENTRY_DATE 272 STATUS 273 STATE_NAME 274
%token ASSIGNED 275 ORIGINATOR 276 OF 277 PREV 278 OTHER 279 WHERE 280 NOT 281 IS 282
%token COUNT 283 ORDER 284 BY 285 ASCENDING 286 DESCENDING 289 DATE_LITERAL 290 MR 291
%token AGE 292 WITH 293 UNCLOSED 294 DEPENDENCIES 295 SUMMARY 296 DATE_PART 297 DEPENDS 298
%token ON 299 CONTAINS 300 DESCRIPTION 301 TEXT_FIELD 302 INT_FIELD 303 FIRST 304 LAST 305
%token SKIP 306 DATE_FIELD 308 EMPTY 309 UPDATE 310 NEWSTATE 311 URGENT 312 DECIMAL 313
%token FLOAT_FIELD 314 CHANGED 320 BEFORE 321 AFTER 322 NOCASE 323 TITLE 324

%%
specification : range order paging urgent
              | range WHERE { grammar_begin_condition(run, false); } condition order paging update urgent nocase
              | { grammar_begin_condition(run, yychar == TOK_PREV); } condition order paging urgent nocase
              ;
range         : %empty
              | INTEGER                                   { grammar_range(run, $1); }
              | INTEGER TO { grammar_range_first(run, $1); } INTEGER { grammar_range_last(run, $4); }
              ;
order         : %empty
              | ORDER BY keys
              ;
keys          : key
              | keys key
              ;
key           : direction sort_attribute
              ;
direction     : %empty                                    { grammar_direction(run, false); }
              | ASCENDING                                 { grammar_direction(run, false); }
              | DESCENDING                                { grammar_direction(run, true); }
              ;
sort_attribute: MR                                        { grammar_sort_key(run, KW_MR); }
              | PRIORITY                                  { grammar_sort_key(run, KW_PRIORITY); }
              | ENTRY_DATE                                { grammar_sort_key(run, KW_ENTRY_DATE); }
              | ORIGINATOR                                { grammar_sort_key(run, KW_ORIGINATOR); }
              | STATUS                                    { grammar_sort_key(run, KW_STATUS); }
              | DATE                                      { grammar_sort_key(run, KW_DATE); }
              | TITLE                                     { grammar_sort_key(run, KW_TITLE); }
              | INT_FIELD                                 { grammar_sort_field(run, INT_FIELD, $1); }
              | TEXT_FIELD                                { grammar_sort_field(run, TEXT_FIELD, $1); }
              | DATE_FIELD                                { grammar_sort_field(run, DATE_FIELD, $1); }
              | FLOAT_FIELD                               { grammar_sort_field(run, FLOAT_FIELD, $1); }
              ;
paging        : %empty
              | FIRST INTEGER                             { grammar_page_first(run, $2); }
              | FIRST INTEGER SKIP { grammar_page_first(run, $2); } INTEGER { grammar_page_skip(run, $5); }
              | LAST INTEGER                              { grammar_page_last(run, $2); }
              | LAST INTEGER SKIP { grammar_page_last(run, $2); } INTEGER { grammar_page_skip(run, $5); }
              | AFTER INTEGER                             { grammar_page_after(run, $2); }
              | BEFORE INTEGER                            { grammar_page_before(run, $2); }
              ;
update        : %empty
              | UPDATE NEWSTATE STATE_NAME                { grammar_update(run, $3); }
              ;
urgent        : %empty
              | URGENT                                    { grammar_urgent(run); }
              ;
nocase        : %empty
              | NOCASE                                    { grammar_nocase(run); }
              ;
condition     : term
              | term OR { grammar_reset_prev(run); } condition { grammar_append(run, op_or); }
              ;
term          : predicate
              | predicate AND { grammar_reset_prev(run); } term { grammar_append(run, op_and); }
              | LPAREN condition RPAREN
              | NOT term                                  { grammar_append(run, op_not); }
              ;
predicate     : number_attribute relop INTEGER            { grammar_compare_integer(run, $3); }
              | number_attribute relop DECIMAL            { grammar_compare_decimal(run, $3); }
              | date_attribute relop DATE_LITERAL         { grammar_compare_date(run, $3); }
              | status_reference { grammar_status_reader(run, push_status, $1); } relop STATE_NAME { grammar_compare_state(run, $4); }
              | text_attribute text_operator WORD         { grammar_compare_word(run, $3); }
              | ASSIGNED TO WORD                          { grammar_word_test(run, op_assigned_to, $3); }
              | CHANGED BY WORD                           { grammar_word_test(run, op_changed_by, $3); }
              | NOT ASSIGNED                              { grammar_reader(run, push_unassigned); }
              | WITH DEPENDENCIES                         { grammar_reader(run, push_has_dependencies); }
              | WITH UNCLOSED DEPENDENCIES                { grammar_reader(run, push_open_dependencies); }
              | DEPENDS ON INTEGER                        { grammar_number_test(run, op_depends_on, $3); }
              | number_attribute IS EMPTY                 { grammar_append(run, op_is_empty); }
              | date_attribute IS EMPTY                   { grammar_append(run, op_is_empty); }
              | text_attribute IS EMPTY                   { grammar_append(run, op_is_empty); }
              ;
relop         : GT                                        { grammar_pending(run, op_greater); }
              | GE                                        { grammar_pending(run, op_greater_equal); }
              | LT                                        { grammar_pending(run, op_less); }
              | LE                                        { grammar_pending(run, op_less_equal); }
              | NE                                        { grammar_pending(run, op_not_equal); }
              | EQ                                        { grammar_pending(run, op_equal); }
              ;
text_operator : CONTAINS                                  { grammar_pending(run, op_contains); }
              | relop
              ;
number_attribute: PRIORITY                                { grammar_reader(run, push_priority); }
              | ASSIGNED COUNT                            { grammar_reader(run, push_assignee_count); }
              | AGE OF ENTRY_DATE                         { grammar_reader(run, push_entry_age); }
              | AGE OF status_reference                   { grammar_status_reader(run, push_status_age, $3); }
              | INT_FIELD                                 { grammar_field_reader(run, push_int_field, $1); }
              | FLOAT_FIELD                               { grammar_field_reader(run, push_float_field, $1); }
              ;
date_attribute: ENTRY_DATE                                { grammar_reader(run, push_entry_date); }
              | DATE_PART LPAREN ENTRY_DATE RPAREN        { grammar_reader(run, push_entry_day); }
              | DATE OF status_reference                  { grammar_status_reader(run, push_status_date, $3); }
              | DATE_PART LPAREN DATE OF status_reference RPAREN { grammar_status_reader(run, push_status_day, $5); }
              | DATE_FIELD                                { grammar_field_reader(run, push_date_field, $1); }
              | DATE_PART LPAREN DATE_FIELD RPAREN        { grammar_field_reader(run, push_date_field_day, $3); }
              ;
status_reference: prevs STATUS                            { $$.number = grammar_prev_count(run); }
              ;
prevs         : %empty
              | prevs PREV
              ;
text_attribute: ORIGINATOR                                { grammar_reader(run, push_originator); }
              | DESCRIPTION                               { grammar_reader(run, push_description); }
              | SUMMARY                                   { grammar_reader(run, push_summary); }
              | TEXT_FIELD                                { grammar_field_reader(run, push_text_field, $1); }
              ;
%%

int spec_parse_lex(spec_semantic* value, report_run& run) {
  const int code = scan_report_token(run);
  *value = token_semantic(run, code);
  return code;
}

void spec_parse_error(report_run& run, const char* message) {
  report_parse_error(run, std::strcmp(message, "memory exhausted") == 0 ? "yacc stack overflow"
                                                                       : message);
}

int parse_report_spec(report_run& run) {
  grammar_start(run);
  return spec_parse_parse(run) == 0 ? 0 : 1;
}

// The grammar declares its token numbers itself; each must be the code the scanner returns.
static_assert(TOK_INTEGER == INTEGER && TOK_TO == KW_TO && TOK_AND == KW_AND && TOK_OR == KW_OR &&
              TOK_LPAREN == PUNCT_LPAREN && TOK_RPAREN == PUNCT_RPAREN && TOK_GT == PUNCT_GT &&
              TOK_GE == PUNCT_GE && TOK_LT == PUNCT_LT && TOK_LE == PUNCT_LE &&
              TOK_NE == PUNCT_NE && TOK_EQ == PUNCT_EQ && TOK_DATE == KW_DATE &&
              TOK_WORD == WORD && TOK_PRIORITY == KW_PRIORITY &&
              TOK_ENTRY_DATE == KW_ENTRY_DATE && TOK_STATUS == KW_STATUS &&
              TOK_STATE_NAME == STATE_NAME && TOK_ASSIGNED == KW_ASSIGNED &&
              TOK_ORIGINATOR == KW_ORIGINATOR && TOK_OF == KW_OF && TOK_PREV == KW_PREV &&
              TOK_OTHER == OTHER && TOK_WHERE == KW_WHERE && TOK_NOT == KW_NOT &&
              TOK_IS == KW_IS && TOK_COUNT == KW_COUNT && TOK_ORDER == KW_ORDER &&
              TOK_BY == KW_BY && TOK_ASCENDING == KW_ASCENDING &&
              TOK_DESCENDING == KW_DESCENDING && TOK_DATE_LITERAL == DATE_LITERAL &&
              TOK_MR == KW_MR && TOK_AGE == KW_AGE && TOK_WITH == KW_WITH &&
              TOK_UNCLOSED == KW_UNCLOSED && TOK_DEPENDENCIES == KW_DEPENDENCIES &&
              TOK_SUMMARY == KW_SUMMARY && TOK_DATE_PART == KW_DATE_PART &&
              TOK_DEPENDS == KW_DEPENDS && TOK_ON == KW_ON && TOK_CONTAINS == KW_CONTAINS &&
              TOK_DESCRIPTION == KW_DESCRIPTION && TOK_TEXT_FIELD == TEXT_FIELD &&
              TOK_INT_FIELD == INT_FIELD && TOK_FIRST == KW_FIRST && TOK_LAST == KW_LAST &&
              TOK_SKIP == KW_SKIP && TOK_DATE_FIELD == DATE_FIELD && TOK_EMPTY == KW_EMPTY &&
              TOK_UPDATE == KW_UPDATE && TOK_NEWSTATE == KW_NEWSTATE && TOK_URGENT == KW_URGENT &&
              TOK_DECIMAL == DECIMAL && TOK_FLOAT_FIELD == FLOAT_FIELD &&
              TOK_CHANGED == KW_CHANGED && TOK_BEFORE == KW_BEFORE && TOK_AFTER == KW_AFTER &&
              TOK_NOCASE == KW_NOCASE && TOK_TITLE == KW_TITLE,
              "every token code of the grammar is the scanner's");
