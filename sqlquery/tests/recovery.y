/* A grammar with an error production, for the tests of the parser runtime's error recovery. Its
 * rules reach the tests by their generated TRecoveryRule names (rec_item__error_semicolon). */

%define lr.type lalr
%define lr.default-reduction consistent

%token NUM 258 SEMI 259 ";" WORD 260

%%

list : %empty | list item ;

item : NUM ";" | error ";" ;

%%
