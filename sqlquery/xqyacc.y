/* The SQL dialect of the query engine over datasets.
 *
 * Bison turns this grammar into LALR(1) tables at build time; tools/yacc_tables.cpp converts them
 * into the action, goto and rule tables that TCustomParser runs. The grammar carries no actions:
 * every reduction reaches TxqParser by its rule number, and the parse actions that record the
 * statement are attached there by the generated TxqRule names. Each name says the alternative's
 * left and right sides (xq_condition__condition_in_operator_subquery_test), so adding or moving an
 * alternative changes no action, and changing an alternative's right side breaks the build where
 * an action used its old form.
 *
 * Token codes are fixed: the scanner returns them and the type codes among them (CHAR .. BLOB) are
 * stored as field and cast types. FLOAT and NUMERIC are one token.
 *
 * Conflicts are resolved the yacc way on purpose and counted here, so that a change to the grammar
 * that adds or removes one fails the build. All of them are one kind: a NOT that begins NOT LIKE
 * or NOT IN after a complete operand is shifted, so it attaches to the nearest operand (the NOT
 * token has no precedence; the prefix forms take theirs from SIGN_PREFIX and NOT_PREFIX). That is
 * 20 states of condition and 8 of join_condition. There are no reduce/reduce conflicts, and the
 * build runs bison with its warnings as errors, so one appearing fails it too (%expect-rr counts
 * them only for GLR parsers).
 */

%define lr.type lalr
%define lr.default-reduction consistent

%token IDENT 257 UNSIGNED_INT 258 SIGNED_INT 259 REAL_NUMBER 260 STRING_LITERAL 261
%token COMMA 262 "," LPAREN 263 "(" RPAREN 264 ")" LBRACKET 265 "[" RBRACKET 266 "]"
%token PERIOD 267 "." SEMICOLON 268 ";" COLON 269 ":"
%token OR 270 AND 271
%token EQ 272 "=" NEQ 273 "<>" GT 274 ">" LT 275 "<" GE 276 ">=" LE 277 "<="
%token BETWEEN 278 IN 279 LIKE 280
%token PLUS 281 "+" MINUS 282 "-" SLASH 283 "/" STAR 284 "*"
%token MOD 285 DIV 286 SHL 287 SHR 288
%token CARET 290 "^" NOT 291
%token ILLEGAL 292 COMMENT 293 BLANK 294 TAB 295 NEWLINE 296
%token TRUE 297 FALSE 298 SELECT 299 DISTINCT 300 FROM 301 WHERE 302 ORDER 303 BY 304
%token ASC 305 DESC 306 AS 307 INNER 308 OUTER 309 FULL 310 JOIN 311 ON 312 GROUP 313
%token HAVING 314 ANY 315 ALL 316 SUM 317 AVG 318 COUNT 319 MIN 320 MAX 321 STDEV 322
%token LEFT 323 RIGHT 324 LEADING 325 TRAILING 326 BOTH 327 TRIM 328 EXTRACT 329
%token YEAR 330 MONTH 331 DAY 332 HOUR 333 MINUTE 334 SECOND 335 FOR 336 SUBSTRING 337
%token DELETE 338 UPDATE 339 INSERT 340 INTO 341 VALUES 342 SET 343 CAST 344
%token CHAR 345 INTEGER 346 BOOLEAN 347 DATE 348 TIME 349 DATETIME 350 FLOAT 351
%token ESCAPE 352 CREATE 353 TABLE 354 SMALLINT 355 MONEY 356 AUTOINC 357 PRIMARY 358
%token KEY 359 BLOB 360 INDEX 361 UNIQUE 362 DROP 363 TRANSFORM 364 PIVOT 365 UNION 366
%token WITH 367 IS 368 NULL 369 ALTER 370 COLUMN 371 ADD 372 APPEND 373 CASE 374
%token WHEN 375 THEN 376 ELSE 377 END 378 PACK 379 ZAP 380 REINDEX 381 RANGE 382
%token USING 383 FIELDS 384 TO 385 TOP 386

/* Lowest first. */
%left OR
%left AND
%left "=" "<>" "<" ">" "<=" ">=" BETWEEN IN LIKE
%left "+" "-"
%left "*" "/" MOD DIV SHL SHR
%precedence SIGN_PREFIX
%right "^"
%precedence NOT_PREFIX

%expect 28

%start sql_statement

%%

sql_statement
  : select_statement
  | transform_statement
  | union_statement
  | update_statement
  | delete_statement
  | insert_statement
  | create_table_statement
  | alter_table_statement
  | create_index_statement
  | drop_table_statement
  | drop_index_statement
  | pack_statement
  | zap_statement
  | reindex_statement
  ;

select_statement
  : select_clause from_clause where_clause range_clause group_by_clause order_by_clause
    into_clause statement_end
  ;

union_statement : select_statement UNION union_select statement_end ;

into_clause : %empty | INTO IDENT FOR APPEND ;

select_clause : select_head "*" | select_head select_list ;

select_head : top_before SELECT top_after | top_before SELECT top_after DISTINCT ;

top_before : %empty | TOP UNSIGNED_INT ;

top_after : %empty | TOP UNSIGNED_INT ;

select_list : select_item | select_list "," select_item ;

select_item
  : column_expr alias_opt
  | IDENT "." "*"
  | CAST "(" column_expr AS cast_type ")" alias_opt
  ;

alias_opt : %empty | as_opt IDENT ;

as_opt : %empty | AS ;

column_expr
  : field_ref
  | literal
  | function_call
  | trim_call
  | extract_call
  | substring_call
  | case_expr
  | subquery
  | column_expr "+" column_expr
  | column_expr "-" column_expr
  | column_expr "*" column_expr
  | column_expr "/" column_expr
  | column_expr "^" column_expr
  | column_expr MOD column_expr
  | column_expr DIV column_expr
  | column_expr SHL column_expr
  | column_expr SHR column_expr
  | column_expr ">" column_expr
  | column_expr "<" column_expr
  | column_expr "<>" column_expr
  | column_expr ">=" column_expr
  | column_expr "<=" column_expr
  | column_expr "=" column_expr
  | column_expr AND column_expr
  | column_expr OR column_expr
  | "-" column_expr %prec SIGN_PREFIX
  | "+" column_expr %prec SIGN_PREFIX
  | "(" column_expr ")"
  | SUM "(" distinct_opt column_expr ")"
  | MIN "(" distinct_opt column_expr ")"
  | MAX "(" distinct_opt column_expr ")"
  | AVG "(" distinct_opt column_expr ")"
  | STDEV "(" distinct_opt column_expr ")"
  | COUNT "(" "*" ")"
  | COUNT "(" distinct_opt column_expr ")"
  ;

distinct_opt : %empty | DISTINCT ;

function_call : IDENT "(" ")" | IDENT "(" call_arguments ")" ;

call_arguments : "*" | column_expr_list ;

column_expr_list : column_expr | column_expr_list "," column_expr ;

trim_call : TRIM "(" trim_side STRING_LITERAL FROM condition ")" ;

trim_side : LEADING | TRAILING | BOTH ;

extract_call : EXTRACT "(" date_part FROM condition ")" ;

date_part : YEAR | MONTH | DAY | HOUR | MINUTE | SECOND ;

substring_call : SUBSTRING "(" condition FROM UNSIGNED_INT substring_for_opt ")" ;

substring_for_opt : %empty | FOR UNSIGNED_INT ;

cast_type
  : CHAR "(" UNSIGNED_INT ")"
  | INTEGER
  | BOOLEAN
  | DATE
  | TIME
  | DATETIME
  | FLOAT
  | MONEY
  ;

case_expr : case_keyword when_list else_opt END ;

case_keyword : CASE ;

when_list : when_branch | when_list when_branch ;

when_branch : WHEN column_expr THEN case_value ;

else_opt : %empty | ELSE case_value ;

case_value : UNSIGNED_INT | SIGNED_INT | REAL_NUMBER | STRING_LITERAL | TRUE | FALSE ;

field_ref : IDENT | qualified_field ;

qualified_field : IDENT "." IDENT ;

parameter : ":" IDENT ;

from_clause : FROM table_list | FROM table_ref join_list ;

table_list : table_ref | table_list "," table_ref ;

table_ref
  : IDENT
  | IDENT IDENT
  | STRING_LITERAL
  | STRING_LITERAL IDENT
  | subquery IDENT
  ;

join_list : join | join_list join ;

join : join_kind table_ref ON join_condition ;

join_kind
  : JOIN
  | INNER JOIN
  | LEFT INNER JOIN
  | LEFT JOIN
  | OUTER JOIN
  | LEFT OUTER JOIN
  | RIGHT INNER JOIN
  | RIGHT JOIN
  | RIGHT OUTER JOIN
  | FULL OUTER JOIN
  ;

join_condition
  : join_left "=" join_right
  | join_left "<>" join_right
  | join_left ">=" join_right
  | join_left "<=" join_right
  | join_left ">" join_right
  | join_left "<" join_right
  | "(" join_condition ")"
  | join_condition AND join_condition
  | join_condition OR join_condition
  | join_condition "+" join_condition
  | join_condition "-" join_condition
  | join_condition "*" join_condition
  | join_condition "/" join_condition
  | "-" join_condition %prec SIGN_PREFIX
  | "+" join_condition %prec SIGN_PREFIX
  | join_condition NOT LIKE STRING_LITERAL escape_opt
  | join_condition LIKE STRING_LITERAL escape_opt
  | join_condition in_operator "(" literal_list ")"
  | join_condition BETWEEN literal AND literal
  | IDENT "(" ")"
  | IDENT "(" condition_list ")"
  | LEFT "(" condition_list ")"
  | RIGHT "(" condition_list ")"
  ;

join_left : IDENT "." IDENT | IDENT ;

join_right : IDENT "." IDENT | IDENT ;

condition
  : field_ref
  | literal
  | trim_call
  | extract_call
  | substring_call
  | null_test
  | IDENT "(" ")"
  | IDENT "(" condition_list ")"
  | LEFT "(" condition_list ")"
  | RIGHT "(" condition_list ")"
  | condition BETWEEN field_ref AND field_ref
  | condition BETWEEN literal AND literal
  | condition in_operator "(" literal_list ")"
  | condition in_operator subquery_test
  | condition LIKE STRING_LITERAL escape_opt
  | condition NOT LIKE STRING_LITERAL escape_opt
  | "-" condition %prec SIGN_PREFIX
  | "+" condition %prec SIGN_PREFIX
  | condition "+" condition
  | condition "-" condition
  | condition "*" condition
  | condition "/" condition
  | condition "^" condition
  | condition MOD condition
  | condition DIV condition
  | condition SHL condition
  | condition SHR condition
  | condition "=" condition
  | condition ">=" condition
  | condition "<=" condition
  | condition ">" condition
  | condition "<" condition
  | condition "<>" condition
  | condition AND condition
  | condition OR condition
  | NOT condition %prec NOT_PREFIX
  | "(" condition ")"
  | subquery_test
  ;

null_test : field_ref IS NULL | field_ref IS NOT NULL ;

in_operator : IN | NOT IN ;

literal_list : literal | literal_list "," literal ;

literal
  : UNSIGNED_INT
  | SIGNED_INT
  | REAL_NUMBER
  | STRING_LITERAL
  | TRUE
  | FALSE
  | parameter
  ;

condition_list : condition | condition_list "," condition ;

where_clause : %empty | WHERE condition ;

range_clause
  : %empty
  | SET RANGE FOR FIELDS range_fields FROM range_from TO range_to USING INDEX STRING_LITERAL
  ;

range_fields : STRING_LITERAL | range_fields "," STRING_LITERAL ;

range_from : range_value | range_from "," range_value ;

range_to : range_value | range_to "," range_value ;

range_value : STRING_LITERAL | SIGNED_INT | UNSIGNED_INT | REAL_NUMBER | parameter ;

subquery_test : subquery | ANY subquery | ALL subquery ;

subquery
  : "(" subquery_body subquery_end
  | "(" subquery_body UNION union_select subquery_end
  ;

subquery_body
  : subquery_select_clause from_clause where_clause range_clause group_by_clause
    order_by_clause
  ;

subquery_select_clause : subquery_select_head "*" | subquery_select_head select_list ;

subquery_select_head : subquery_select_keyword | subquery_select_keyword DISTINCT ;

subquery_select_keyword : subquery_top_before SELECT subquery_top_after ;

subquery_top_before : %empty | TOP UNSIGNED_INT ;

subquery_top_after : %empty | TOP UNSIGNED_INT ;

subquery_end : ")" ;

escape_opt : %empty | ESCAPE STRING_LITERAL ;

group_by_clause : %empty | GROUP BY group_list having_opt ;

group_list : column_ref | group_list "," column_ref ;

column_ref : IDENT | qualified_field | UNSIGNED_INT ;

having_opt : %empty | HAVING column_expr ;

order_by_clause : %empty | ORDER BY order_list ;

order_list : order_item | order_list "," order_item ;

order_item : column_ref | column_ref ASC | column_ref DESC ;

statement_end : %empty | ";" ;

update_statement
  : UPDATE table_ref SET assignment_list where_clause statement_end
  | UPDATE table_ref SET assignment_list "=" subquery statement_end
  ;

assignment_list : assignment | assignment_list "," assignment ;

assignment : IDENT "=" condition | IDENT "=" NULL ;

delete_statement : DELETE FROM table_ref where_clause statement_end ;

insert_statement : insert_list statement_end ;

insert_list : insert_one | insert_list insert_one ;

insert_one : INSERT INTO insert_table insert_columns values_opt insert_source ;

values_opt : %empty | VALUES ;

insert_table : IDENT | STRING_LITERAL ;

insert_columns : "(" column_name_list ")" | "(" "*" ")" ;

column_name_list : IDENT | column_name_list "," IDENT ;

insert_source : "(" value_list ")" | subquery ;

value_list : insert_value | value_list "," insert_value ;

insert_value : NULL | condition ;

alter_table_statement : alter_list statement_end ;

alter_list : alter_one | alter_list alter_one ;

alter_one : ALTER TABLE STRING_LITERAL alter_action_list ;

alter_action_list : alter_action | alter_action_list "," alter_action ;

alter_action : ADD column_opt IDENT field_type | DROP column_opt IDENT ;

column_opt : %empty | COLUMN ;

create_table_statement : create_list statement_end ;

create_list : create_one | create_list create_one ;

create_one : CREATE TABLE STRING_LITERAL "(" field_def_list primary_key_opt ")" ;

field_type
  : CHAR "(" UNSIGNED_INT ")"
  | INTEGER
  | SMALLINT
  | BOOLEAN
  | DATE
  | TIME
  | DATETIME
  | MONEY
  | FLOAT
  | FLOAT "(" UNSIGNED_INT ")"
  | FLOAT "(" UNSIGNED_INT "," UNSIGNED_INT ")"
  | AUTOINC
  | BLOB "(" UNSIGNED_INT ")"
  ;

field_def_list : IDENT field_type | field_def_list "," IDENT field_type ;

primary_key_opt : %empty | PRIMARY KEY "(" key_field_list ")" ;

key_field_list : IDENT | key_field_list "," IDENT ;

create_index_statement
  : CREATE unique_opt index_order_opt INDEX IDENT ON STRING_LITERAL "(" index_field_list ")"
    statement_end
  ;

unique_opt : %empty | UNIQUE ;

index_order_opt : %empty | ASC | DESC ;

index_field_list : IDENT | index_field_list "," IDENT ;

drop_table_statement : DROP TABLE STRING_LITERAL statement_end ;

drop_index_statement : DROP INDEX STRING_LITERAL IDENT statement_end ;

transform_statement
  : TRANSFORM transform_list select_statement PIVOT column_expr pivot_in_opt statement_end
  ;

transform_list : transform_item | transform_list "," transform_item ;

transform_item : column_expr | CAST "(" column_expr AS cast_type ")" ;

pivot_in_opt : %empty | IN "(" pivot_value_list ")" | IN subquery ;

pivot_value_list : literal | pivot_value_list "," literal ;

union_select
  : union_select_clause from_clause where_clause range_clause group_by_clause order_by_clause
  ;

union_select_clause : union_select_head "*" | union_select_head select_list ;

union_select_head : union_select_keyword | union_select_keyword DISTINCT ;

union_select_keyword : SELECT ;

pack_statement : PACK TABLE table_list ;

zap_statement : ZAP TABLE table_list ;

reindex_statement : REINDEX TABLE table_list ;

%%
