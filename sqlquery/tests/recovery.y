/* A grammar with an error production, for the tests of the parser runtime's error recovery. */

%define lr.type lalr
%define lr.default-reduction consistent

%token NUM 258 SEMI 259 ";" WORD 260

%%

list : %empty | list item ;

item : NUM ";" | error ";" ;

%%
