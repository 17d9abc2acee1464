// Request codes of the table store's remote protocol: the number of each operation as it travels
// between a remote session and the database server, and their constant names for traces and the
// server log. Codes run in steps of 10 with sub-codes in between. Code 1 is the keep-alive ping
// and has no name; neither has 840.
#pragma once

#include <cstdint>
#include <string>

namespace tablestore {

// Gives each named request its own 16-bit number, in strictly rising order and with no value used
// twice, so the constants can stand as separate case labels in one switch. Both ends of a
// connection must agree on these numbers, so an existing one cannot change without breaking a peer
// that uses the old value. Zero is a real request here: a code field left at zero reads as
// REQUEST_CONNECTPARAMS, not as "no request". The order of the numbers is not an order of calls,
// as REQUEST_LOGOUT at 30 comes before REQUEST_OPENDATADIR at 60.
constexpr uint16_t REQUEST_CONNECTPARAMS = 0;
constexpr uint16_t REQUEST_RECONNECT = 10;
constexpr uint16_t REQUEST_LOGIN = 20;
constexpr uint16_t REQUEST_LOGOUT = 30;
constexpr uint16_t REQUEST_SESSIONPARAMS = 40;
constexpr uint16_t REQUEST_GETTABLENAMES = 50;
constexpr uint16_t REQUEST_OPENDATADIR = 60;
constexpr uint16_t REQUEST_CLOSEDATADIR = 70;
constexpr uint16_t REQUEST_ADDPASSWORD = 80;
constexpr uint16_t REQUEST_DELPASSWORD = 90;
constexpr uint16_t REQUEST_DELALLPASSWORDS = 100;
constexpr uint16_t REQUEST_STARTTRANS = 110;
constexpr uint16_t REQUEST_COMMITTRANS = 120;
constexpr uint16_t REQUEST_ROLLBACKTRANS = 130;
// The three backup codes lie between 130 and 140 but are operations of their own. Code must
// compare the whole number: 132 / 10 and 130 / 10 both give 13, which would mix up
// REQUEST_BACKUPINFO and REQUEST_ROLLBACKTRANS.
constexpr uint16_t REQUEST_BACKUP = 131;
constexpr uint16_t REQUEST_BACKUPINFO = 132;
constexpr uint16_t REQUEST_RESTORE = 133;
// A cursor has four separate codes: creating and opening it are different requests, and so are
// closing and freeing it.
constexpr uint16_t REQUEST_CREATECURSOR = 140;
constexpr uint16_t REQUEST_OPENCURSOR = 150;
constexpr uint16_t REQUEST_CLOSECURSOR = 160;
constexpr uint16_t REQUEST_FREECURSOR = 170;
constexpr uint16_t REQUEST_SETINDEXNAME = 180;
constexpr uint16_t REQUEST_SETTOBEGIN = 190;
constexpr uint16_t REQUEST_SETTOEND = 200;
constexpr uint16_t REQUEST_SETTORECNO = 210;
constexpr uint16_t REQUEST_SETTOCURSOR = 220;
constexpr uint16_t REQUEST_GETCURRECORD = 230;
constexpr uint16_t REQUEST_CLONECURRECORD = 240;
constexpr uint16_t REQUEST_GETNEXTRECORD = 250;
constexpr uint16_t REQUEST_GETPRIORRECORD = 260;
constexpr uint16_t REQUEST_APPENDRECORD = 270;
constexpr uint16_t REQUEST_MODIFYRECORD = 280;
constexpr uint16_t REQUEST_DELETERECORD = 290;
constexpr uint16_t REQUEST_CANCELRECORD = 300;
constexpr uint16_t REQUEST_FLUSHBUFFERS = 310;
constexpr uint16_t REQUEST_FLUSHOSBUFFERS = 320;
constexpr uint16_t REQUEST_REFRESH = 330;
constexpr uint16_t REQUEST_SETTOBOOKMARK = 340;
constexpr uint16_t REQUEST_FIND = 350;
constexpr uint16_t REQUEST_LOCATE = 360;
constexpr uint16_t REQUEST_SETRANGE = 370;
constexpr uint16_t REQUEST_RESETRANGE = 380;
constexpr uint16_t REQUEST_LOCKTABLE = 390;
constexpr uint16_t REQUEST_UNLOCKTABLE = 400;
// Records have an unlock code but no lock code of their own in this list, unlike tables and
// semaphores, which have a pair each.
constexpr uint16_t REQUEST_UNLOCKRECORD = 410;
constexpr uint16_t REQUEST_LOCKSEMAPHORE = 420;
constexpr uint16_t REQUEST_UNLOCKSEMAPHORE = 430;
constexpr uint16_t REQUEST_GETDATAHEADER = 440;
constexpr uint16_t REQUEST_TABLEEXISTS = 450;
// Takes 451, next to the table test at 450. The following constant is 470, so 460 has no name
// here.
constexpr uint16_t REQUEST_TABLESIZE = 451;
constexpr uint16_t REQUEST_CREATETABLE = 470;
constexpr uint16_t REQUEST_ALTERTABLE = 480;
constexpr uint16_t REQUEST_REPAIRTABLE = 490;
constexpr uint16_t REQUEST_UPGRADETABLE = 500;
constexpr uint16_t REQUEST_EMPTYTABLE = 510;
constexpr uint16_t REQUEST_DELETETABLE = 520;
constexpr uint16_t REQUEST_RENAMETABLE = 530;
constexpr uint16_t REQUEST_OPTIMIZETABLE = 540;
constexpr uint16_t REQUEST_COPYTABLE = 550;
constexpr uint16_t REQUEST_IMPORTTABLE = 560;
constexpr uint16_t REQUEST_EXPORTTABLE = 570;
constexpr uint16_t REQUEST_LOADFROMSTREAM = 580;
constexpr uint16_t REQUEST_SAVETOSTREAM = 590;
constexpr uint16_t REQUEST_ADDPRIMARYINDEX = 600;
constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 610;
constexpr uint16_t REQUEST_DELETEINDEX = 620;
constexpr uint16_t REQUEST_DELETEALLINDEXES = 630;
constexpr uint16_t REQUEST_OPENBLOB = 640;
constexpr uint16_t REQUEST_FREEBLOB = 650;
constexpr uint16_t REQUEST_FREEALLBLOBS = 660;
constexpr uint16_t REQUEST_GETBLOB = 670;
constexpr uint16_t REQUEST_PUTBLOB = 680;
constexpr uint16_t REQUEST_TRUNCATEBLOB = 690;
constexpr uint16_t REQUEST_GETBLOBSIZE = 700;
constexpr uint16_t REQUEST_TEXTINDEXPARAMS = 710;
constexpr uint16_t REQUEST_ADDEXPRFILTER = 720;
constexpr uint16_t REQUEST_ADDCALLBACKFILTER = 730;
constexpr uint16_t REQUEST_DROPFILTER = 740;
constexpr uint16_t REQUEST_ACTIVATEFILTER = 750;
constexpr uint16_t REQUEST_DEACTIVATEFILTER = 760;
constexpr uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 770;
constexpr uint16_t REQUEST_CALLBACKRESPONSE = 780;
// Statements follow the cursor pattern of separate create and free codes, with prepare and execute
// between them.
constexpr uint16_t REQUEST_CREATESTMT = 790;
constexpr uint16_t REQUEST_PREPARESTMT = 800;
constexpr uint16_t REQUEST_EXECUTESTMT = 810;
constexpr uint16_t REQUEST_FREESTMT = 820;
constexpr uint16_t REQUEST_SAVERESULT = 830;
// From here to 1040 the tens follow one pattern in blocks of 50: names, add, modify, delete, get.
// Users start at 850, databases at 900, database users at 950 and events at 1000, so the delete
// code is the block's start plus 30, as in 850 + 30 = 880.
constexpr uint16_t REQUEST_GETUSERNAMES = 850;
constexpr uint16_t REQUEST_ADDUSER = 860;
constexpr uint16_t REQUEST_MODIFYUSER = 870;
constexpr uint16_t REQUEST_DELETEUSER = 880;
constexpr uint16_t REQUEST_GETUSER = 890;
constexpr uint16_t REQUEST_GETDBNAMES = 900;
// From here to 991 each procedure code is the matching database code plus 1: REQUEST_ADDDB is 910
// and REQUEST_ADDPROC 911, REQUEST_GETDBUSER is 990 and REQUEST_GETPROCUSER 991. A new code in
// this range has to leave these pairs intact.
constexpr uint16_t REQUEST_GETPROCNAMES = 901;
constexpr uint16_t REQUEST_ADDDB = 910;
constexpr uint16_t REQUEST_ADDPROC = 911;
constexpr uint16_t REQUEST_MODIFYDB = 920;
constexpr uint16_t REQUEST_MODIFYPROC = 921;
constexpr uint16_t REQUEST_DELETEDB = 930;
constexpr uint16_t REQUEST_DELETEPROC = 931;
constexpr uint16_t REQUEST_GETDB = 940;
constexpr uint16_t REQUEST_GETPROC = 941;
constexpr uint16_t REQUEST_GETDBUSERNAMES = 950;
constexpr uint16_t REQUEST_GETPROCUSERNAMES = 951;
constexpr uint16_t REQUEST_ADDDBUSER = 960;
constexpr uint16_t REQUEST_ADDPROCUSER = 961;
constexpr uint16_t REQUEST_MODIFYDBUSER = 970;
constexpr uint16_t REQUEST_MODIFYPROCUSER = 971;
constexpr uint16_t REQUEST_DELETEDBUSER = 980;
constexpr uint16_t REQUEST_DELETEPROCUSER = 981;
constexpr uint16_t REQUEST_GETDBUSER = 990;
constexpr uint16_t REQUEST_GETPROCUSER = 991;
constexpr uint16_t REQUEST_GETEVENTNAMES = 1000;
constexpr uint16_t REQUEST_ADDEVENT = 1010;
constexpr uint16_t REQUEST_MODIFYEVENT = 1020;
constexpr uint16_t REQUEST_DELETEEVENT = 1030;
constexpr uint16_t REQUEST_GETEVENT = 1040;
constexpr uint16_t REQUEST_MODIFYCONFIG = 1050;
constexpr uint16_t REQUEST_GETCONFIG = 1060;
constexpr uint16_t REQUEST_GETLOGCOUNT = 1070;
constexpr uint16_t REQUEST_GETLOGRECORD = 1080;
constexpr uint16_t REQUEST_GETSERVERNAME = 1090;
constexpr uint16_t REQUEST_GETSERVERDESC = 1100;
constexpr uint16_t REQUEST_STARTSERVER = 1110;
constexpr uint16_t REQUEST_STOPSERVER = 1120;
constexpr uint16_t REQUEST_GETUPTIME = 1130;
constexpr uint16_t REQUEST_GETMEMORYUSAGE = 1140;
constexpr uint16_t REQUEST_GETMAINPORT = 1150;
constexpr uint16_t REQUEST_GETADMINPORT = 1160;
constexpr uint16_t REQUEST_GETMAINADDRESS = 1170;
// The thread cache sizes are sub-codes of the address requests, one above each: 1170 and 1171 for
// the main side, 1180 and 1181 for the admin side.
constexpr uint16_t REQUEST_GETMAINTHREADCACHESIZE = 1171;
constexpr uint16_t REQUEST_GETADMINADDRESS = 1180;
constexpr uint16_t REQUEST_GETADMINTHREADCACHESIZE = 1181;
constexpr uint16_t REQUEST_GETSESSIONS = 1190;
constexpr uint16_t REQUEST_GETCONNECTEDSESSIONS = 1200;
constexpr uint16_t REQUEST_GETSESSIONINFO = 1210;
constexpr uint16_t REQUEST_DISCONNECTSESSION = 1220;
constexpr uint16_t REQUEST_REMOVESESSION = 1230;
constexpr uint16_t REQUEST_GETDATETIME = 1240;
constexpr uint16_t REQUEST_GETUTCDATETIME = 1250;
// Unlike the pairs above, this sub-code has nothing in common with its neighbour at 1250 but the
// number. The list goes on at 1270, leaving 1260 without a name.
constexpr uint16_t REQUEST_PROCEDURE = 1251;
// The block requests have codes apart from the single-record ones: REQUEST_GETNEXTRECORD is 250,
// while the block form here is 1270. Six ways to read come first, up to 1320, then refresh, add,
// update and delete.
constexpr uint16_t REQUEST_READNEXTRECORDBLOCK = 1270;
constexpr uint16_t REQUEST_READPRIORRECORDBLOCK = 1280;
constexpr uint16_t REQUEST_READFIRSTRECORDBLOCK = 1290;
constexpr uint16_t REQUEST_READLASTRECORDBLOCK = 1300;
constexpr uint16_t REQUEST_READABSOLUTERECORDBLOCK = 1310;
constexpr uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 1320;
constexpr uint16_t REQUEST_REFRESHRECORDBLOCK = 1330;
constexpr uint16_t REQUEST_ADDRECORDBLOCK = 1340;
constexpr uint16_t REQUEST_UPDATERECORDBLOCK = 1350;
constexpr uint16_t REQUEST_DELETERECORDBLOCK = 1360;

// The constant name of a request code ("REQUEST_TABLESIZE"); empty for the ping and for codes
// without a name.
std::string RequestCodeName(uint16_t Code);

}  // namespace tablestore
