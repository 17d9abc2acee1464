/* The expression language of the query engine over datasets.
 *
 * Bison turns this grammar into LALR(1) tables at build time; tools/yacc_tables.cpp converts them
 * into the tables that TCustomParser runs. The grammar carries no actions: every reduction reaches
 * TExprParser by its rule number, which builds the expression tree on its operand stack, each
 * rule known by its generated TExprRule name: the alternative's left and right sides
 * (qe_expr__expr_not_like_constant_escape_opt), so adding or moving an alternative changes no
 * action, and changing an alternative's right side breaks the build where its old form was used.
 *
 * A few nonterminals exist only so that the tree builder hears about a point of the text: the
 * start of a CASE (case_keyword), of its WHEN condition (when_keyword) and of its THEN result
 * (then_keyword), an opening parenthesis of an argument list (open_paren) and each argument
 * (argument). They do not change the language.
 *
 * Precedence, lowest first: AND, OR and XOR on one level; the comparisons with BETWEEN, IN and
 * LIKE; + -; * / DIV MOD SHL SHR; prefix + and -; ^ (right-associative); prefix NOT.
 *
 * Conflicts are resolved the yacc way on purpose and counted here, so that a change to the grammar
 * that adds or removes one fails the build. All of them are one kind: a NOT that begins NOT
 * BETWEEN, NOT IN or NOT LIKE after a complete operand is shifted, so it attaches to the nearest
 * operand (the NOT token has no precedence; the prefix forms take theirs from SIGN_PREFIX and
 * NOT_PREFIX).
 */

%define lr.type lalr
%define lr.default-reduction consistent

%token IDENT 257 UNSIGNED_INT 258 SIGNED_INT 259 REAL_NUMBER 260 STRING_LITERAL 261
%token COMMA 262 "," LPAREN 263 "(" RPAREN 264 ")" PERIOD 267 "." COLON 269 ":"
%token OR 270 AND 271
%token EQ 272 "=" NEQ 273 "<>" GT 274 ">" LT 275 "<" GE 276 ">=" LE 277 "<="
%token BETWEEN 278 IN 279 LIKE 280
%token PLUS 281 "+" MINUS 282 "-" SLASH 283 "/" STAR 284 "*"
%token MOD 285 DIV 286 SHL 287 SHR 288
%token CARET 290 "^" NOT 291
%token ILLEGAL 292 COMMENT 293 BLANK 294 TAB 295 NEWLINE 296
%token TRUE 297 FALSE 298 AS 307 CAST 344 INTEGER 346 BOOLEAN 347 FLOAT 351 ESCAPE 352
%token CASE 374 WHEN 375 THEN 376 ELSE 377 END 378 XOR 387 STRING 388 IF 389

/* Lowest first. */
%left AND OR XOR
%left "=" "<>" "<" ">" "<=" ">=" BETWEEN IN LIKE
%left "+" "-"
%left "*" "/" DIV MOD SHL SHR
%precedence SIGN_PREFIX
%right "^"
%precedence NOT_PREFIX

%expect 21

%start expr

%%

expr
  : constant
  | name argument_list_opt
  | CAST "(" expr AS STRING ")"
  | CAST "(" expr AS FLOAT ")"
  | CAST "(" expr AS INTEGER ")"
  | CAST "(" expr AS BOOLEAN ")"
  | FLOAT argument_list_opt
  | INTEGER argument_list_opt
  | BOOLEAN argument_list_opt
  | IF argument_list_opt
  | case_expr
  | expr BETWEEN constant AND constant
  | expr NOT BETWEEN constant AND constant
  | expr IN argument_list_opt
  | expr NOT IN argument_list_opt
  | expr LIKE constant escape_opt
  | expr NOT LIKE constant escape_opt
  | "-" expr %prec SIGN_PREFIX
  | "+" expr %prec SIGN_PREFIX
  | NOT expr %prec NOT_PREFIX
  | expr "+" expr
  | expr "-" expr
  | expr "*" expr
  | expr "/" expr
  | expr DIV expr
  | expr "^" expr
  | expr MOD expr
  | expr SHL expr
  | expr SHR expr
  | expr ">=" expr
  | expr "<=" expr
  | expr ">" expr
  | expr "<" expr
  | expr "=" expr
  | expr "<>" expr
  | expr AND expr
  | expr OR expr
  | expr XOR expr
  | "(" expr ")"
  ;

argument_list_opt : %empty | open_paren ")" | open_paren argument_list ")" ;

open_paren : "(" ;

argument_list : argument | argument_list "," argument ;

argument : expr ;

case_expr : case_keyword when_list else_opt END ;

case_keyword : CASE ;

when_list : when_branch | when_list when_branch ;

when_branch : when_keyword expr then_keyword expr ;

when_keyword : WHEN ;

then_keyword : THEN ;

else_opt : %empty | ELSE expr ;

name : IDENT | IDENT "." IDENT ;

constant
  : UNSIGNED_INT
  | SIGNED_INT
  | REAL_NUMBER
  | STRING_LITERAL
  | TRUE
  | FALSE
  | ":" IDENT
  ;

escape_opt : %empty | ESCAPE STRING_LITERAL ;

%%
