/*
 * Describes file kinds for the carving engine as constant records, followed by a list of pointers
 * to such records. Nothing is computed here: code that walks the list reads the extension, the
 * size cap and the two flags through each pointer. Values are tied to fields by their position in
 * the braces alone, so that order has to match the struct. The list carries no count, and a walk
 * over it ends at the null pointer in its last slot.
 */
#include "engine/carving/CarvingHints.h"

namespace tovrel {

// Extension, description, largest size, recover flag, enabled by default.
const file_hint file_hint_1cd = {"1cd", "Russian Finance 1C:Enterprise 8", 2147483647, 1, 1};
// 2147483647 is 2^31 - 1, one byte short of 2 GiB, and is the cap most records use. It is set
// apart from kCarvingFollowLimit, which is one lower at 2147483646 and bounds the bytes
// carving_follow hands to a file check. Changing one does not move the other.
const file_hint file_hint_3dm = {"3dm", "Rhino / openNURBS", 2147483647, 1, 1};
// One record serves both kinds because a Debian package is itself a Unix ar archive and starts
// with the same signature.
const file_hint file_hint_a = {"a", "Unix Archive/Debian package", 2147483647, 1, 1};
const file_hint file_hint_abr = {"abr", "Adobe Brush", 2147483647, 1, 1};
// 104857600 is 100 MiB (100 x 1048576). A cap is a trade-off: the lower it is, the less room a
// false match has to grow, but a genuine file above it no longer fits the record.
const file_hint file_hint_acb = {"acb", "Adobe Color Book", 104857600, 1, 1};
const file_hint file_hint_accdb = {"accdb", "Access Data Base", 2147483647, 1, 1};
const file_hint file_hint_ace = {"ace", "ACE archive", 2147483647, 1, 1};
// The variable name and the extension differ here, "ab" against addressbook. A lookup by extension
// has to compare the string in the first field and cannot be derived from the name of the record.
const file_hint file_hint_addressbook = {"ab", "MAC Address Book", 2147483647, 1, 1};
const file_hint file_hint_ado = {"ado", "Adobe Duotone Options", 2147483647, 1, 1};
const file_hint file_hint_afdesign = {"afdesign", "afdesign", 2147483647, 1, 1};
const file_hint file_hint_ahn = {"ahn", "Ahnenblatt", 2147483647, 1, 1};
const file_hint file_hint_aif = {"aif", "Audio Interchange File Format", 2147483647, 1, 1};
// This is the literal extension .all of one song format, not a switch that selects every kind. Its
// cap of 52428800 is 50 MiB (50 x 1048576).
const file_hint file_hint_all = {"all", "Cubase Song file: .all", 52428800, 1, 1};
const file_hint file_hint_als = {"als", "Ableton Live Sets", 104857600, 1, 1};
// The description names four extensions, but the first field holds just one of them. The "atd"
// mentioned here is also the extension of file_hint_atd, which is a separate kind, so the text of
// a description is no key for finding a record.
const file_hint file_hint_amd = {"amd", "AlphaCAM (amd/amt/atd/att)", 2147483647, 1, 1};
const file_hint file_hint_amr = {"amr", "Adaptive Multi-Rate", 2147483647, 1, 1};
const file_hint file_hint_apa = {"apa", "APA Style Helper", 2147483647, 1, 1};
const file_hint file_hint_ape = {"ape", "Monkey's Audio compressed format", 2147483647, 1, 1};
const file_hint file_hint_apple = {"apple", "AppleSingle/AppleDouble", 2147483647, 1, 1};
const file_hint file_hint_ari = {"ari", "ARRI Raw Video", 2147483647, 1, 1};
const file_hint file_hint_arj = {"arj", "ARJ archive", 2147483647, 1, 1};
// WMA and WMV files use the same ASF container, so their start alone does not tell them apart and
// one record covers the three.
const file_hint file_hint_asf = {"asf", "ASF, WMA, WMV: Advanced Streaming Format used for Audio/Video", 2147483647, 1, 1};
const file_hint file_hint_asl = {"asl", "Adobe Layer Style", 2147483647, 1, 1};
const file_hint file_hint_asm = {"asm", "Pro/ENGINEER Assembly", 2147483647, 1, 1};
const file_hint file_hint_atd = {"atd", "Agelong Tree Database/Abs0luteDatabase", 2147483647, 1, 1};
const file_hint file_hint_au = {"au", "Sun/NeXT audio data", 2147483647, 1, 1};
const file_hint file_hint_axp = {"axp", "Pinnacle Studio", 2147483647, 1, 1};
const file_hint file_hint_axx = {"axx", "AxCrypt", 2147483647, 1, 1};
const file_hint file_hint_bac = {"bac", "Bacula backup", 2147483647, 1, 1};
const file_hint file_hint_bdm = {"bdm", "AVHCD index", 2147483647, 1, 1};
const file_hint file_hint_berkeley = {"db", "Berkeley DB (Little Endian)", 2147483647, 1, 1};
const file_hint file_hint_bim = {"bim", "Broadcast Interface Module", 2147483647, 1, 1};
// The extension is a generic one, yet the record describes a single kind. It does not stand for
// arbitrary binary data.
const file_hint file_hint_bin = {"bin", "DINO", 2147483647, 1, 1};
const file_hint file_hint_binvox = {"binvox", "Binvox Voxel File", 2147483647, 1, 1};
// 18446744073709551615 is 2^64 - 1, the largest value an unsigned 64-bit integer can hold, so this
// cap never stops a file. Brace initialisation rejects a narrowing constant, which means the size
// field has to stay unsigned and 64 bits wide for this line to compile. Adding to this value wraps
// around, so a bound check should compare against it directly.
const file_hint file_hint_bkf = {"bkf", "MS Backup file", 18446744073709551615, 1, 1};
const file_hint file_hint_blend = {"blend", "blender", 2147483647, 1, 1};
// 8388608 is 8 MiB (8 x 1048576), far below the usual cap.
const file_hint file_hint_bpg = {"bpg", "Better Portable Graphics image", 8388608, 1, 1};
const file_hint file_hint_bvr = {"bvr", "Blue Iris DVR", 2147483647, 1, 1};
const file_hint file_hint_bz2 = {"bz2", "bzip2 compressed data", 2147483647, 1, 1};
const file_hint file_hint_c4d = {"c4d", "Cinema 4d", 2147483647, 1, 1};
const file_hint file_hint_cab = {"cab", "Microsoft Cabinet archive", 2147483647, 1, 1};
const file_hint file_hint_caf = {"caf", "Core Audio Format", 2147483647, 1, 1};
const file_hint file_hint_cam = {"cam", "Casio QV Digital Camera Image", 10485760, 1, 1};
const file_hint file_hint_catdrawing = {"catdrawing", "CATIA", 2147483647, 1, 1};
const file_hint file_hint_cdt = {"cdt", "cdl/cdt/cdd Concept Draw", 2147483647, 1, 1};
const file_hint file_hint_che = {"che", "Compucon EOS Design File", 104857600, 1, 1};
const file_hint file_hint_chm = {"chm", "MS Windows HtmlHelp Data", 2147483647, 1, 1};
const file_hint file_hint_class = {"class", "Java Class", 2147483647, 1, 1};
const file_hint file_hint_cm = {"comicdoc", "Comic Life", 2147483647, 1, 1};
// The Microsoft compress tool marks a packed file with an underscore as the last letter of its
// extension. "cp_" is therefore one example of a pattern, and the letter it replaced cannot be
// read from this record.
const file_hint file_hint_compress = {"cp_", "MS compress file (SZDD)", 2147483647, 1, 1};
const file_hint file_hint_cow = {"cow", "Qemu Image", 2147483647, 1, 1};
const file_hint file_hint_cpi = {"cpi", "AVCHD Clip Information", 2147483647, 1, 1};
const file_hint file_hint_crw = {"crw", "Canon Raw picture", 2147483647, 1, 1};
const file_hint file_hint_csh = {"csh", "Adobe Custom shapes", 2147483647, 1, 1};
// The two flags differ here: recover is 0 while enabled is 1, so the kind is switched on by
// default but not marked for recovery. Both are plain numbers side by side, and swapping them
// would still compile while turning the meaning round.
const file_hint file_hint_ctg = {"ctg", "Canon catalog", 4634, 0, 1};
// 209715200 is 200 MiB (200 x 1048576), twice the cap of records such as file_hint_acb.
const file_hint file_hint_cwk = {"cwk", "AppleWorks", 209715200, 1, 1};
const file_hint file_hint_d2s = {"d2s", "Diablo II", 2147483647, 1, 1};
const file_hint file_hint_dad = {"dad", "Micae DVR", 2147483647, 1, 1};
const file_hint file_hint_dar = {"dar", "dar archive", 2147483647, 1, 1};
// Two unrelated kinds share this record, and with it one cap of 2097152, or 2 MiB. Raising it for
// one of them raises it for the other as well.
const file_hint file_hint_dat = {"dat", "IE History, Glavna Knjiga account data", 2097152, 1, 1};
// The last value is 0, so this kind is off until it is chosen; the description gives the reason,
// its false positives. The record still stands in list_file_enable, because the flag and not
// absence from the list is what marks a kind as off.
const file_hint file_hint_dbf = {"dbf", "DBase 3, prone to false positive", 2147483647, 1, 0};
const file_hint file_hint_dbn = {"dbn", "DriftBox", 2147483647, 1, 1};
const file_hint file_hint_dcm = {"dcm", "Digital Imaging and Communications in Medicine (DICOM)", 2147483647, 1, 1};
const file_hint file_hint_ddf = {"ddf", "Didson Data File", 2147483647, 1, 1};
const file_hint file_hint_dex = {"dex", "Dalvik", 2147483647, 1, 1};
// The extension is the whole word "diskimage", so code that handles extensions cannot assume three
// or four letters.
const file_hint file_hint_dim = {"diskimage", "SunPCI Disk Image", 2147483647, 1, 1};
const file_hint file_hint_djv = {"djv", "DjVu", 209715200, 1, 1};
const file_hint file_hint_dmp = {"dmp", "Oracle Dump (export)", 2147483647, 1, 1};
// The older Office formats are all stored in one compound container, which other programs use too.
// That is why such different kinds sit in one record, and why "doc" says little about which
// program wrote a file.
const file_hint file_hint_doc = {"doc", "Microsoft Office Document (doc/xls/ppt/vsd/...), 3ds Max, MetaStock, Wilcom ES", 2147483647, 1, 1};
const file_hint file_hint_dpx = {"dpx", "Cineon image file/SMTPE DPX", 10485760, 1, 1};
const file_hint file_hint_drw = {"drw", "Pro/ENGINEER Drawing", 2147483647, 1, 1};
const file_hint file_hint_ds2 = {"ds2", "Digital Speech Standard v2", 2147483647, 1, 1};
// Both flags are 0 here, the only record where that is so: the kind is off by default, and
// switching it on would still leave its recover flag at 0. The cap is 1 MiB.
const file_hint file_hint_dsc = {"dsc", "Nikon dsc", 1048576, 0, 0};
const file_hint file_hint_dss = {"dss", "Digital Speech Standard", 2147483647, 1, 1};
const file_hint file_hint_dst = {"dst", "Tajima", 2147483647, 1, 1};
// Off by default, unlike file_hint_spss, which also names SPSS but has the extension "sav" and is
// on. The two are switched separately.
const file_hint file_hint_dta = {"dta", "SPSS", 2147483647, 1, 0};
// 8589934591 is 2^33 - 1, one byte short of 8 GiB and about four times the usual cap. It does not
// fit in 32 bits, so sizes compared with it have to be 64 bits wide. The extension "dump" is also
// used by file_hint_pgdump.
const file_hint file_hint_dump = {"dump", "Dump/Restore archive", 8589934591, 1, 1};
const file_hint file_hint_dv = {"dv", "DIF Digital Video", 2147483647, 1, 1};
const file_hint file_hint_dvi = {"dvi", "TeX DVI", 2147483647, 1, 1};
const file_hint file_hint_dvr = {"dvr", "RT60", 2147483647, 1, 1};
// 20971520 is 20 MiB (20 x 1048576). The cap belongs to this record alone; file_hint_dxf, the
// other drawing format beside it, keeps the usual one.
const file_hint file_hint_dwg = {"dwg", "AutoCAD", 20971520, 1, 1};
const file_hint file_hint_dxf = {"dxf", "Drawing Interchange File", 2147483647, 1, 1};
const file_hint file_hint_e01 = {"e01", "Encase", 2147483647, 1, 1};
const file_hint file_hint_ecryptfs = {"eCryptfs", "Encrypted file by eCryptfs", 2147483647, 1, 1};
const file_hint file_hint_edb = {"edb", "Exchange Database", 2147483647, 1, 1};
// 10485760 is 10 MiB (10 x 1048576), a value written out again in each record that uses it. There
// is no shared constant, so a change here leaves the others as they are.
const file_hint file_hint_elf = {"elf", "Executable and Linking Format", 10485760, 1, 1};
const file_hint file_hint_emf = {"emf", "Windows Enhanced MetaFile", 2147483647, 1, 1};
const file_hint file_hint_ess = {"ess", "Skyrim Savegame", 2147483647, 1, 1};
const file_hint file_hint_evt = {"evt", "Windows Event Log", 2147483647, 1, 1};
const file_hint file_hint_exs = {"exs", "Apple Logic", 1048576, 1, 1};
// The question mark makes this a pattern for a family and not an extension to put on a file as it
// stands. The kinds listed are text formats with a recognisable header; text without one falls to
// file_hint_txt, whose description begins with "Other text files".
const file_hint file_hint_fasttxt = {"tx?", "Text files with header: rtf,xml,xhtml,mbox/imm,pm,ram,reg,sh,slk,stp,jad,url", 2147483647, 1, 1};
const file_hint file_hint_fbf = {"fbf", "SymBackup", 2147483647, 1, 1};
const file_hint file_hint_fbk = {"fbk", "Microsoft Dynamics NAV (MS Navision)", 2147483647, 1, 1};
const file_hint file_hint_fcp = {"fcp", "Final Cut Pro", 2147483647, 1, 1};
const file_hint file_hint_fcs = {"fcs", "Flow Cytometry Standard 3.0", 2147483647, 1, 1};
const file_hint file_hint_fdb = {"fdb", "Microsoft Dynamics NAV (MS Navision)", 2147483647, 1, 1};
// Off by default. The description limits the kind to images that carry the header, so a raw disk
// image without one is not what this record describes.
const file_hint file_hint_fds = {"fds", "fwNES Disk Image (with header)", 2147483647, 1, 0};
const file_hint file_hint_fh10 = {"fh10", "Macromedia Freehand 10", 2147483647, 1, 1};
const file_hint file_hint_fh5 = {"fh5", "Macromedia Freehand 5", 2147483647, 1, 1};
// The extension is "sparseimage", while the separate file_hint_vault also mentions FileVault but
// uses "vault". A search for the word in the descriptions has to ignore case to find both.
const file_hint file_hint_filevault = {"sparseimage", "Filevault", 2147483647, 1, 1};
const file_hint file_hint_fits = {"fits", "Flexible Image Transport System", 2147483647, 1, 1};
// 1572864000 is 1500 MiB (1500 x 1048576). Although large, it is still below the usual 2147483647,
// so this record is stricter than its neighbours and not more generous.
const file_hint file_hint_flac = {"flac", "FLAC audio", 1572864000, 1, 1};
const file_hint file_hint_flp = {"flp", "Fruity Loop", 2147483647, 1, 1};
const file_hint file_hint_flv = {"flv", "Macromedia", 2147483647, 1, 1};
const file_hint file_hint_fob = {"fob", "Microsoft Dynamics NAV (MS Navision)", 2147483647, 1, 1};
const file_hint file_hint_fos = {"fos", "Fallout 4 Savegame", 2147483647, 1, 1};
const file_hint file_hint_fp5 = {"fp5", "File Maker Pro", 2147483647, 1, 1};
const file_hint file_hint_fp7 = {"fp7", "File Maker Pro", 2147483647, 1, 1};
const file_hint file_hint_freeway = {"freeway", "Freeway 5 Pro", 2147483647, 1, 1};
const file_hint file_hint_frm = {"frm", "Pro/ENGINEER Drawing Form", 2147483647, 1, 1};
const file_hint file_hint_fs = {"fs", "Zope", 209715200, 1, 1};
const file_hint file_hint_fwd = {"fwd", "FRWD Sports Computer", 2147483647, 1, 1};
const file_hint file_hint_gam = {"gam", "Games Factory", 2147483647, 1, 1};
const file_hint file_hint_gct = {"gct", "XFI Electronic Fuel Injection Systems", 2147483647, 1, 1};
const file_hint file_hint_gho = {"gho", "Ghost", 2147483647, 1, 1};
const file_hint file_hint_gi = {"gi", "Roxio Creator", 2147483647, 1, 1};
// The star covers the extensions of several program versions. Windows does not allow it in a file
// name, so the string serves to show or choose the kind and cannot be appended to a name there
// unchanged.
const file_hint file_hint_gm6 = {"gm*", "Game Maker (4.3 - 8.1)", 2147483647, 1, 1};
const file_hint file_hint_gp2 = {"gp2", "Gobe Productive Document", 2147483647, 1, 1};
const file_hint file_hint_gp5 = {"gp5", "Guitar Pro 4 & 5", 2147483647, 1, 1};
const file_hint file_hint_gpg = {"gpg", "OpenPGP/GPG (Partial support)", 2147483647, 1, 1};
const file_hint file_hint_gpx = {"gpx", "Guitar Pro 6", 2147483647, 1, 1};
// Off by default, though its recover flag is 1: once the kind is switched on, its files are marked
// for recovery like those of other kinds.
const file_hint file_hint_gsm = {"gsm", "Group Speciale Mobile GSM 06.10", 2147483647, 1, 0};
const file_hint file_hint_hdf = {"hdf", "Hierarchical Data Format 4", 2147483647, 1, 1};
const file_hint file_hint_hdr = {"hdr", "InstallShield", 2147483647, 1, 1};
const file_hint file_hint_hds = {"hds", "Parallels disk image", 2147483647, 1, 1};
const file_hint file_hint_hm = {"hm", "HyperMesh, structural analysis software", 2147483647, 1, 1};
const file_hint file_hint_hr9 = {"hr9", "Heredis - Genealogy", 2147483647, 1, 1};
// Off by default. The extension names the protocol, as a cached response can hold content of any
// type and the record cannot tell which.
const file_hint file_hint_http = {"http", "HTTP Cache", 2147483647, 1, 0};
const file_hint file_hint_ibd = {"ibd", "InnoDB database file", 2147483647, 1, 1};
const file_hint file_hint_icc = {"icc", "Color profiles", 2147483647, 1, 1};
const file_hint file_hint_icns = {"icns", "Apple Icon Image", 2147483647, 1, 1};
const file_hint file_hint_idx = {"idx", "RT60", 2147483647, 1, 1};
const file_hint file_hint_ifo = {"ifo", "DVD Video manager or title set", 2147483647, 1, 1};
const file_hint file_hint_imb = {"imb", "Incredimail", 2147483647, 1, 1};
const file_hint file_hint_indd = {"indd", "InDesign File", 2147483647, 1, 1};
const file_hint file_hint_info = {"info", "ZoomBrowser Thumbnail info", 2147483647, 1, 1};
const file_hint file_hint_it = {"it", "Impulse Tracker", 2147483647, 1, 1};
const file_hint file_hint_itunes = {"itu", "iTunes", 2147483647, 1, 1};
const file_hint file_hint_jks = {"jks", "Java Keystore", 2147483647, 1, 1};
// 52428800 is 50 MiB. This is half the cap of file_hint_tiff, so the two picture records do not
// accept the same sizes.
const file_hint file_hint_jpg = {"jpg", "JPG picture", 52428800, 1, 1};
// 1048576 is 1 MiB, the unit from which the other round caps are built. The extension has seven
// characters and ends in a digit, so a check that allows letters only would turn it down.
const file_hint file_hint_jsonlz4 = {"jsonlz4", "Mozilla bookmarks", 1048576, 1, 1};
const file_hint file_hint_kdb = {"kdb", "KeePassX", 2147483647, 1, 1};
// The description is the same as in file_hint_kdb. A list shown to a user needs the extension
// beside the description, or the two lines look alike.
const file_hint file_hint_kdbx = {"kdbx", "KeePassX", 2147483647, 1, 1};
const file_hint file_hint_key = {"key", "Synology AES key", 2147483647, 1, 1};
const file_hint file_hint_ldf = {"ldf", "Microsoft SQL Server Log Data File", 2147483647, 1, 1};
const file_hint file_hint_lit = {"lit", "Microsoft ITOL/ITLS", 2147483647, 1, 1};
const file_hint file_hint_logic = {"logic", "Apple Logic Studio", 2147483647, 1, 1};
const file_hint file_hint_lso = {"lso", "Logic Platinum File", 2147483647, 1, 1};
const file_hint file_hint_lxo = {"lxo", "lxo/lwo 3d model", 2147483647, 1, 1};
const file_hint file_hint_lzh = {"lzh", "lzh/LArc archive", 2147483647, 1, 1};
const file_hint file_hint_lzo = {"lzo", "lzo archive", 2147483647, 1, 1};
const file_hint file_hint_m2ts = {"m2ts", "Blu-ray MPEG-2", 2147483647, 1, 1};
const file_hint file_hint_mat = {"mat", "Matlab", 10485760, 1, 1};
const file_hint file_hint_max = {"max", "PaperPort", 2147483647, 1, 1};
const file_hint file_hint_mb = {"mb", "Maya", 2147483647, 1, 1};
const file_hint file_hint_mcd = {"mcd", "VectorWorks", 2147483647, 1, 1};
const file_hint file_hint_mdb = {"mdb", "Access Data Base", 2147483647, 1, 1};
const file_hint file_hint_mdf = {"mdf", "Microsoft SQL Server Master Database File", 2147483647, 1, 1};
const file_hint file_hint_mfa = {"mfa", "The Games Factory Multimedia Fusion Files", 2147483647, 1, 1};
const file_hint file_hint_mfg = {"mfg", "Pro/ENGINEER Manufacturing", 2147483647, 1, 1};
const file_hint file_hint_mid = {"mid", "MIDI Musical Instrument Digital Interface", 52428800, 1, 1};
const file_hint file_hint_mig = {"mig", "Windows Migration Backup", 2147483647, 1, 1};
const file_hint file_hint_mk5 = {"mk5", "Custom CAD-CAM", 2147483647, 1, 1};
const file_hint file_hint_mkv = {"mkv", "Matroska", 2147483647, 1, 1};
const file_hint file_hint_mlv = {"mlv", "Magic Lantern Video", 2147483647, 1, 1};
const file_hint file_hint_mobi = {"mobi", "Mobi e-book", 2147483647, 1, 1};
// These formats are all built from a chain of boxes, each starting with its length and a
// four-letter type. That shared layout is why video files and the jp2 still picture can stand in
// one record under a single extension.
const file_hint file_hint_mov = {"mov", "mov/mp4/3gp/3g2/jp2", 2147483647, 1, 1};
const file_hint file_hint_mpg = {"mpg", "Moving Picture Experts Group video", 2147483647, 1, 1};
const file_hint file_hint_mpl = {"mpl", "AVHCD playlist", 2147483647, 1, 1};
const file_hint file_hint_mrw = {"mrw", "Minolta Raw picture", 2147483647, 1, 1};
// Off by default, with the usual cap and the recover flag set, the same combination as
// file_hint_gsm and file_hint_http.
const file_hint file_hint_msa = {"msa", "Mensura", 2147483647, 1, 0};
const file_hint file_hint_mus = {"mus", "Finale Music Score", 2147483647, 1, 1};
const file_hint file_hint_mxf = {"mxf", "Material Exchange Format", 2147483647, 1, 1};
const file_hint file_hint_myo = {"myo", "Mind Your Own Business", 2147483647, 1, 1};
// The largest size is 0 here, as in file_hint_xfs. A plain test of "size > cap" would turn down
// every file that is not empty, so 0 has to be told apart from an ordinary cap before comparing.
// The extension is in capitals, which matters to a case-sensitive lookup, and the "frm" in the
// description is also the extension of the unrelated file_hint_frm.
const file_hint file_hint_mysql = {"MYI", "MySQL (myi/frm)", 0, 1, 1};
const file_hint file_hint_nd2 = {"nd2", "NIS-Elements", 2147483647, 1, 1};
const file_hint file_hint_nds = {"nds", "Nintendo DS Game ROM Image", 2147483647, 1, 1};
// Off by default. Two versions of the header format share the record, so they can only be switched
// on together.
const file_hint file_hint_nes = {"nes", "iNES/iNES 2.0 ROM image", 2147483647, 1, 0};
const file_hint file_hint_njx = {"njx", "NJStar Document", 2147483647, 1, 1};
const file_hint file_hint_nk2 = {"nk2", "Outlook Nickfile", 104857600, 1, 1};
const file_hint file_hint_nsf = {"nsf", "Lotus Notes", 2147483647, 1, 1};
const file_hint file_hint_oci = {"oci", "OpenCanvas Image", 2147483647, 1, 1};
const file_hint file_hint_one = {"one", "Microsoft OneNote", 2147483647, 1, 1};
const file_hint file_hint_paf = {"paf", "Personal Ancestral File", 2147483647, 1, 1};
const file_hint file_hint_pap = {"pap", "Papyrus word file", 1048576, 1, 1};
const file_hint file_hint_par2 = {"par2", "parchive", 2147483647, 1, 1};
const file_hint file_hint_pcap = {"pcap", "tcpdump capture file", 2147483647, 1, 1};
const file_hint file_hint_pcb = {"pcb", "PCB Wizard", 2147483647, 1, 1};
const file_hint file_hint_pct = {"pct", "Macintosh Picture", 2147483647, 1, 1};
const file_hint file_hint_pcx = {"pcx", "PCX bitmap image", 2147483647, 1, 1};
// Adobe Illustrator files can be PDF documents inside, so they begin like any other PDF and come
// under this record.
const file_hint file_hint_pdf = {"pdf", "Portable Document Format, Adobe Illustrator", 2147483647, 1, 1};
const file_hint file_hint_pds = {"pds", "Reson - Sonar Data", 2147483647, 1, 1};
const file_hint file_hint_pfx = {"pfx", "PKCS#12 keys", 2147483647, 1, 1};
// Shares the extension "dump" with file_hint_dump, which comes earlier in list_file_enable. A
// search by extension that stops at the first hit would find that one, so the address of the
// record, not its extension, is the unique key. The caps differ too: this one has the usual
// 2147483647.
const file_hint file_hint_pgdump = {"dump", "Postgresql Binary Dump", 2147483647, 1, 1};
const file_hint file_hint_plr = {"plr", "Terraria Player File", 2147483647, 1, 1};
const file_hint file_hint_plt = {"plt", "Gerber Graphix Advantage", 2147483647, 1, 1};
const file_hint file_hint_pnm = {"pnm", "Netpbm (PBM/PGM/PPM)", 2147483647, 1, 1};
const file_hint file_hint_prc = {"prc", "PalmOS application", 2147483647, 1, 1};
const file_hint file_hint_prd = {"prd", "Paessler PRTG", 2147483647, 1, 1};
const file_hint file_hint_prt = {"prt", "Pro/ENGINEER Model", 2147483647, 1, 1};
const file_hint file_hint_ps = {"ps", "PostScript or Encapsulated PostScript document", 2147483647, 1, 1};
const file_hint file_hint_psf = {"psf", "Print Shop", 2147483647, 1, 1};
const file_hint file_hint_psp = {"psp", "Paint Shop Pro Image File", 2147483647, 1, 1};
const file_hint file_hint_ptb = {"ptb", "PowerTab", 10485760, 1, 1};
const file_hint file_hint_ptf = {"ptf", "Pro Tools session File", 2147483647, 1, 1};
const file_hint file_hint_pyc = {"pyc", "Python Compiled Script", 2147483647, 1, 1};
const file_hint file_hint_pzf = {"pzf", "GraphPrism 4", 2147483647, 1, 1};
const file_hint file_hint_pzh = {"pzh", "Presto", 2147483647, 1, 1};
const file_hint file_hint_qbb = {"qbb", "Quickbooks (qbb/qbw)", 2147483647, 1, 1};
// 1073741824 is 2^30, exactly 1 GiB and half of the usual cap plus one byte. file_hint_xcf has the
// same value.
const file_hint file_hint_qkt = {"qkt", "Apple QuickTake 100", 1073741824, 1, 1};
const file_hint file_hint_qxd = {"qxd", "QuarkXpress Document", 2147483647, 1, 1};
const file_hint file_hint_r3d = {"r3d", "RED r3d camera", 2147483647, 1, 1};
const file_hint file_hint_ra = {"ra", "Real Audio", 2147483647, 1, 1};
const file_hint file_hint_raf = {"raf", "Raw Fujifilm picture", 2147483647, 1, 1};
const file_hint file_hint_raw = {"raw", "Contax picture RAW", 2147483647, 1, 1};
const file_hint file_hint_rdc = {"rdc", "Rollei picture", 2147483647, 1, 1};
const file_hint file_hint_reg = {"reg", "Windows Registry", 2147483647, 1, 1};
const file_hint file_hint_res = {"res", "Microsoft Visual Studio Resource file", 2147483647, 1, 1};
const file_hint file_hint_rfp = {"rfp", "RoboForm", 2147483647, 1, 1};
// RIFF is a container whose real type is a four-letter code after the signature and length. The
// extension here names the container, so it does not say whether a file holds sound, video or a
// drawing.
const file_hint file_hint_riff = {"riff", "RIFF audio/video: wav, cdr, avi", 2147483647, 1, 1};
const file_hint file_hint_rlv = {"rlv", "Revelation password", 2147483647, 1, 1};
const file_hint file_hint_rm = {"rm", "Real Audio", 2147483647, 1, 1};
const file_hint file_hint_rns = {"rns", "Reason Audio File", 2147483647, 1, 1};
const file_hint file_hint_rpm = {"rpm", "RPM package", 2147483647, 1, 1};
const file_hint file_hint_rw2 = {"rw2", "Panasonic/Leica RAW", 2147483647, 1, 1};
const file_hint file_hint_rx2 = {"rx2", "Zotope RX 2, Audio Repair Software file", 2147483647, 1, 1};
const file_hint file_hint_save = {"save", "Assassin's Creed II", 2147483647, 1, 1};
const file_hint file_hint_ses = {"ses", "Cool Edit/Adobe Audition session", 2147483647, 1, 1};
const file_hint file_hint_sgcta = {"sgcta", "Ciel", 2147483647, 1, 1};
const file_hint file_hint_shn = {"shn", "Shorten audio file", 2147483647, 1, 1};
const file_hint file_hint_sib = {"sib", "Sibelius", 2147483647, 1, 1};
// This record stands for signatures supplied by the user and not for one format. "custom" is
// therefore a label, and its cap and flags apply to whatever those signatures describe.
const file_hint file_hint_sig = {"custom", "Own custom signatures", 2147483647, 1, 1};
// The extension "sit" appears again in file_hint_stuffit, for an archive format unrelated to this
// image. Both records are in the list, this one first, and each has its own flags.
const file_hint file_hint_sit = {"sit", "Mikron image", 2147483647, 1, 1};
const file_hint file_hint_skd = {"skd", "AutoSketch drawing", 2147483647, 1, 1};
const file_hint file_hint_skp = {"skp", "SketchUp", 10485760, 1, 1};
const file_hint file_hint_spe = {"spe", "WinSpec bitmap image", 2147483647, 1, 1};
const file_hint file_hint_spf = {"spf", "ShadowProtect", 2147483647, 1, 1};
// The variable is named after the program, while the files carry "sav". Nothing in the code ties
// the two together, so renaming the variable has no effect on the extension.
const file_hint file_hint_spss = {"sav", "SPSS (Statistical Package for the Social Sciences) saved data", 2147483647, 1, 1};
const file_hint file_hint_sqlite = {"sqlite", "SQLite", 2147483647, 1, 1};
const file_hint file_hint_sqm = {"sqm", "Windows Live Messenger Log File", 104857600, 1, 1};
// One record covers the 2014 and 2015 editions, although its name and extension mention 2014
// alone. The cap is 100 MiB.
const file_hint file_hint_steuer2014 = {"steuer2014", "Steuer 2014/2015", 104857600, 1, 1};
// Only the binary form is meant. STL also exists as plain text, which has a different start and
// cannot be recognised by the same bytes.
const file_hint file_hint_stl = {"stl", "Stereolithography CAD (Binary format)", 2147483647, 1, 1};
const file_hint file_hint_studio = {"studio", "Silhouette Cameo cutting machine", 2147483647, 1, 1};
const file_hint file_hint_stuffit = {"sit", "StuffIt Archive", 2147483647, 1, 1};
const file_hint file_hint_swf = {"swf", "Macromedia Flash (Compiled)", 2147483647, 1, 1};
const file_hint file_hint_tar = {"tar", "tar archive", 2147483647, 1, 1};
const file_hint file_hint_tax = {"tax", "Turbo Tax", 104857600, 1, 1};
const file_hint file_hint_tg = {"tg", "Tux Guitar 1.2", 2147483647, 1, 1};
const file_hint file_hint_tib = {"tib", "Acronis True Image", 2147483647, 1, 1};
// Many camera raw formats are TIFF files with extra tags, so they share this record and its cap of
// 104857600, or 100 MiB. The cap therefore bounds raw pictures as well as scans, and a change made
// for one affects the other.
const file_hint file_hint_tiff = {"tif", "Tag Image File Format and some raw file formats (pef/nef/dcr/sr2/cr2)", 104857600, 1, 1};
// The extension mixes capitals and small letters. A lookup for "tivo" finds it only if the
// comparison ignores case.
const file_hint file_hint_tivo = {"TiVo", "TiVo video record", 2147483647, 1, 1};
const file_hint file_hint_torrent = {"torrent", "Torrent", 2147483647, 1, 1};
const file_hint file_hint_tph = {"tph", "Pro/ENGINEER ToolPath", 2147483647, 1, 1};
const file_hint file_hint_tpl = {"tpl", "Adobe Tool Preset", 2147483647, 1, 1};
const file_hint file_hint_ttf = {"ttf", "TrueType Font", 2147483647, 1, 1};
// This is the catch-all for text that has no fixed header, next to the header-based kinds of
// file_hint_fasttxt. "txt" is an umbrella for pages, scripts and mail alike.
const file_hint file_hint_txt = {"txt", "Other text files: txt,html,asp,bat,C,jsp,perl,php,py/emlx... scripts", 2147483647, 1, 1};
const file_hint file_hint_tz = {"tz", "Timezone info", 2147483647, 1, 1};
const file_hint file_hint_v2i = {"v2i", "v2i backup", 2147483647, 1, 1};
// Two products share this record and its single enabled flag, so one cannot be looked for without
// the other.
const file_hint file_hint_vault = {"vault", "McAfee Anti-Theft/FileVault", 2147483647, 1, 1};
const file_hint file_hint_vdi = {"vdi", "Virtual desktop infrastructure 1.1", 2147483647, 1, 1};
const file_hint file_hint_vdj = {"vdj", "VirtualDJ", 2147483647, 1, 1};
const file_hint file_hint_veg = {"veg", "Sony Vegas", 2147483647, 1, 1};
const file_hint file_hint_vfb = {"vfb", "FontLab", 2147483647, 1, 1};
const file_hint file_hint_vib = {"vib", "Veeam Incremental Backup", 2147483647, 1, 1};
// 2199023255552 is 2^41, exactly 2 TiB. Along with file_hint_bkf and file_hint_dump it is one of
// the three caps above the usual one, and it would be lost if the size passed through a 32-bit
// variable: its low 32 bits are all zero.
const file_hint file_hint_vmdk = {"vmdk", "VMWare", 2199023255552, 1, 1};
const file_hint file_hint_vmg = {"vmg", "Nokia Text Message", 2147483647, 1, 1};
// 10485760 is 10 MiB. The extension is a common word, but the description restricts the record to
// the wallets of one program.
const file_hint file_hint_wallet = {"wallet", "Armory bitcoin wallet", 10485760, 1, 1};
const file_hint file_hint_wee = {"wee", "weecast", 2147483647, 1, 1};
const file_hint file_hint_wim = {"wim", "Windows imaging (WIM) image", 2147483647, 1, 1};
const file_hint file_hint_wks = {"wks", "Lotus 1-2-3", 2147483647, 1, 1};
const file_hint file_hint_wld = {"wld", "Terraria world", 2147483647, 1, 1};
// 52428800 is 50 MiB, while the enhanced format in file_hint_emf has the usual cap, so the two
// metafile kinds are not interchangeable in size.
const file_hint file_hint_wmf = {"wmf", "Microsoft Windows Metafile", 52428800, 1, 1};
const file_hint file_hint_wnk = {"wnk", "Wink", 2147483647, 1, 1};
const file_hint file_hint_woff = {"woff", "Web Open Font Format", 2147483647, 1, 1};
const file_hint file_hint_wpb = {"wpb", "OpenCanvas", 2147483647, 1, 1};
const file_hint file_hint_wpd = {"wpd", "Corel Documents", 2147483647, 1, 1};
const file_hint file_hint_wtv = {"wtv", "Windows Media Center TV", 2147483647, 1, 1};
const file_hint file_hint_wv = {"wv", "WavPack, Hybrid Lossless Wavefile Compressor", 104857600, 1, 1};
const file_hint file_hint_x3f = {"x3f", "Sigma/Foveon X3 raw picture", 2147483647, 1, 1};
// Same description as file_hint_x3f, but a record of its own with its own flags. Switching one off
// leaves the other on.
const file_hint file_hint_x3i = {"x3i", "Sigma/Foveon X3 raw picture", 2147483647, 1, 1};
const file_hint file_hint_x4a = {"x4a", "Yamaha-YSFC", 2147483647, 1, 1};
const file_hint file_hint_xar = {"xar", "xar archive", 2147483647, 1, 1};
const file_hint file_hint_xcf = {"xcf", "Gimp XCF File", 1073741824, 1, 1};
// Described in the same words as file_hint_gct. The pair can be told apart by extension only.
const file_hint file_hint_xfi = {"xfi", "XFI Electronic Fuel Injection Systems", 2147483647, 1, 1};
// The size is 0 as in file_hint_mysql, and the description speaks of a structure and not of a
// file. The enabled flag is 1, so a cap of 0 does not mean that the kind is off.
const file_hint file_hint_xfs = {"xfs", "xfs structure", 0, 1, 1};
const file_hint file_hint_xm = {"xm", "FastTrackerII Extended Module", 2147483647, 1, 1};
// Covers one encrypted variety only. Ordinary XML is named in the description of
// file_hint_fasttxt, so switching this record off does not switch off XML in general.
const file_hint file_hint_xml = {"xml", "Symantec encrypted xml files", 2147483647, 1, 1};
const file_hint file_hint_xpt = {"xpt", "Mozilla XPCOM Type Library", 2147483647, 1, 1};
const file_hint file_hint_xsv = {"xsv", "XBOX GTA San Andreas Save File", 2147483647, 1, 1};
const file_hint file_hint_xv = {"xv", "XV thumbnail image", 2147483647, 1, 1};
const file_hint file_hint_xz = {"xz", "xz Archive", 2147483647, 1, 1};
const file_hint file_hint_z2d = {"z2d", "ZeroCad", 2147483647, 1, 1};
const file_hint file_hint_zcode = {"zcode", "Zortrax 3D printing", 2147483647, 1, 1};
const file_hint file_hint_zpr = {"zpr", "ZBrush", 2147483647, 1, 1};

// The entries are addresses, so a walk reads the records themselves and copies nothing. Records
// and pointers are both const, which means a user's choice of kinds has to be kept outside this
// table. The final null is the only end mark: new entries go before it, and a walk without that
// test would run off the array. The order is only roughly alphabetical, with drw before dpx and
// tiff at the very end, so a binary search would miss entries.
const file_hint* const list_file_enable[] = {
    &file_hint_1cd, &file_hint_3dm, &file_hint_a, &file_hint_abr, &file_hint_acb, &file_hint_accdb,
    &file_hint_ace, &file_hint_addressbook, &file_hint_ado, &file_hint_afdesign, &file_hint_ahn,
    &file_hint_aif, &file_hint_all, &file_hint_als, &file_hint_amd, &file_hint_amr, &file_hint_apa,
    &file_hint_ape, &file_hint_apple, &file_hint_ari, &file_hint_arj, &file_hint_asf, &file_hint_asl,
    &file_hint_asm, &file_hint_atd, &file_hint_au, &file_hint_axp, &file_hint_axx, &file_hint_bac,
    &file_hint_bdm, &file_hint_berkeley, &file_hint_bim, &file_hint_bin, &file_hint_binvox, &file_hint_bkf,
    &file_hint_blend, &file_hint_bpg, &file_hint_bvr, &file_hint_bz2, &file_hint_c4d, &file_hint_cab,
    &file_hint_caf, &file_hint_cam, &file_hint_catdrawing, &file_hint_cdt, &file_hint_che, &file_hint_chm,
    &file_hint_class, &file_hint_cm, &file_hint_compress, &file_hint_cow, &file_hint_cpi, &file_hint_crw,
    &file_hint_csh, &file_hint_ctg, &file_hint_cwk, &file_hint_d2s, &file_hint_dad, &file_hint_dar,
    &file_hint_dat, &file_hint_dbf, &file_hint_dbn, &file_hint_dcm, &file_hint_ddf, &file_hint_dex,
    &file_hint_dim, &file_hint_djv, &file_hint_dmp, &file_hint_drw, &file_hint_dpx, &file_hint_ds2,
    &file_hint_dsc, &file_hint_dss, &file_hint_dst, &file_hint_dta, &file_hint_dump, &file_hint_dv,
    &file_hint_dvi, &file_hint_dvr, &file_hint_dwg, &file_hint_dxf, &file_hint_e01, &file_hint_ecryptfs,
    &file_hint_edb, &file_hint_elf, &file_hint_emf, &file_hint_ess, &file_hint_evt, &file_hint_exs,
    &file_hint_fbf, &file_hint_fbk, &file_hint_fcp, &file_hint_fcs, &file_hint_fdb, &file_hint_fds,
    &file_hint_fh10, &file_hint_fh5, &file_hint_filevault, &file_hint_fits, &file_hint_flac, &file_hint_flp,
    &file_hint_flv, &file_hint_fob, &file_hint_fos, &file_hint_fp5, &file_hint_fp7, &file_hint_freeway,
    &file_hint_frm, &file_hint_fs, &file_hint_fwd, &file_hint_gam, &file_hint_gct, &file_hint_gho,
    &file_hint_gi, &file_hint_gm6, &file_hint_gp2, &file_hint_gp5, &file_hint_gpg, &file_hint_gpx,
    &file_hint_gsm, &file_hint_hdf, &file_hint_hdr, &file_hint_hds, &file_hint_hm, &file_hint_hr9,
    &file_hint_http, &file_hint_ibd, &file_hint_icc, &file_hint_icns, &file_hint_idx, &file_hint_ifo,
    &file_hint_imb, &file_hint_indd, &file_hint_info, &file_hint_it, &file_hint_itunes, &file_hint_jks,
    &file_hint_jpg, &file_hint_jsonlz4, &file_hint_kdb, &file_hint_kdbx, &file_hint_key, &file_hint_ldf,
    &file_hint_lit, &file_hint_logic, &file_hint_lso, &file_hint_lxo, &file_hint_lzh, &file_hint_lzo,
    &file_hint_m2ts, &file_hint_mat, &file_hint_max, &file_hint_mb, &file_hint_mcd, &file_hint_mdb,
    &file_hint_mdf, &file_hint_mfa, &file_hint_mfg, &file_hint_mid, &file_hint_mig, &file_hint_mk5,
    &file_hint_mkv, &file_hint_mlv, &file_hint_mobi, &file_hint_mpg, &file_hint_mpl, &file_hint_mrw,
    &file_hint_msa, &file_hint_mus, &file_hint_myo, &file_hint_mysql, &file_hint_mxf, &file_hint_nd2,
    &file_hint_nds, &file_hint_nes, &file_hint_njx, &file_hint_nk2, &file_hint_nsf, &file_hint_oci,
    &file_hint_one, &file_hint_paf, &file_hint_pap, &file_hint_par2, &file_hint_pcap, &file_hint_pcb,
    &file_hint_pct, &file_hint_pcx, &file_hint_pdf, &file_hint_pds, &file_hint_pfx, &file_hint_pgdump,
    &file_hint_plr, &file_hint_plt, &file_hint_pnm, &file_hint_prc, &file_hint_prd, &file_hint_prt,
    &file_hint_ps, &file_hint_psf, &file_hint_psp, &file_hint_ptb, &file_hint_ptf, &file_hint_pyc,
    &file_hint_pzf, &file_hint_pzh, &file_hint_qbb, &file_hint_qkt, &file_hint_qxd, &file_hint_r3d,
    &file_hint_ra, &file_hint_raf, &file_hint_raw, &file_hint_rdc, &file_hint_reg, &file_hint_res,
    &file_hint_rfp, &file_hint_rlv, &file_hint_rm, &file_hint_rns, &file_hint_rpm, &file_hint_rx2,
    &file_hint_save, &file_hint_ses, &file_hint_sgcta, &file_hint_shn, &file_hint_sib, &file_hint_sig,
    &file_hint_sit, &file_hint_skd, &file_hint_skp, &file_hint_spe, &file_hint_spf, &file_hint_spss,
    &file_hint_sqlite, &file_hint_sqm, &file_hint_steuer2014, &file_hint_stl, &file_hint_studio,
    &file_hint_stuffit, &file_hint_swf, &file_hint_tar, &file_hint_tax, &file_hint_tg, &file_hint_tib,
    &file_hint_tivo, &file_hint_torrent, &file_hint_tph, &file_hint_tpl, &file_hint_ttf, &file_hint_txt,
    &file_hint_tz, &file_hint_v2i, &file_hint_vault, &file_hint_vdj, &file_hint_vfb, &file_hint_vdi,
    &file_hint_veg, &file_hint_vib, &file_hint_vmdk, &file_hint_vmg, &file_hint_wallet, &file_hint_wee,
    &file_hint_wim, &file_hint_wks, &file_hint_wld, &file_hint_wmf, &file_hint_wnk, &file_hint_woff,
    &file_hint_wpb, &file_hint_wpd, &file_hint_wtv, &file_hint_wv, &file_hint_x3f, &file_hint_x3i,
    &file_hint_x4a, &file_hint_xar, &file_hint_xcf, &file_hint_xfi, &file_hint_xfs, &file_hint_xm,
    &file_hint_xml, &file_hint_xsv, &file_hint_xpt, &file_hint_xv, &file_hint_xz, &file_hint_z2d,
    &file_hint_zcode, &file_hint_zpr, &file_hint_jpg, &file_hint_tiff,
    nullptr,
};

}  // namespace tovrel
