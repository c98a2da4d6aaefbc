#include "engine/carving/CarvingHints.h"

namespace tovrel {

// Extension, description, largest size, recover flag, enabled by default. Records of
// modules that have not landed carry their name as extension and no description.
const file_hint file_hint_1cd = {"1cd", "", 2147483647, 1, 1};
const file_hint file_hint_3dm = {"3dm", "", 2147483647, 1, 1};
const file_hint file_hint_a = {"a", "", 2147483647, 1, 1};
const file_hint file_hint_abr = {"abr", "", 2147483647, 1, 1};
const file_hint file_hint_acb = {"acb", "", 2147483647, 1, 1};
const file_hint file_hint_accdb = {"accdb", "", 2147483647, 1, 1};
const file_hint file_hint_ace = {"ace", "", 2147483647, 1, 1};
const file_hint file_hint_addressbook = {"addressbook", "", 2147483647, 1, 1};
const file_hint file_hint_ado = {"ado", "", 2147483647, 1, 1};
const file_hint file_hint_afdesign = {"afdesign", "", 2147483647, 1, 1};
const file_hint file_hint_ahn = {"ahn", "", 2147483647, 1, 1};
const file_hint file_hint_aif = {"aif", "", 2147483647, 1, 1};
const file_hint file_hint_all = {"all", "", 2147483647, 1, 1};
const file_hint file_hint_als = {"als", "", 2147483647, 1, 1};
const file_hint file_hint_amd = {"amd", "", 2147483647, 1, 1};
const file_hint file_hint_amr = {"amr", "", 2147483647, 1, 1};
const file_hint file_hint_apa = {"apa", "", 2147483647, 1, 1};
const file_hint file_hint_ape = {"ape", "", 2147483647, 1, 1};
const file_hint file_hint_apple = {"apple", "", 2147483647, 1, 1};
const file_hint file_hint_ari = {"ari", "", 2147483647, 1, 1};
const file_hint file_hint_arj = {"arj", "", 2147483647, 1, 1};
const file_hint file_hint_asf = {"asf", "", 2147483647, 1, 1};
const file_hint file_hint_asl = {"asl", "", 2147483647, 1, 1};
const file_hint file_hint_asm = {"asm", "", 2147483647, 1, 1};
const file_hint file_hint_atd = {"atd", "", 2147483647, 1, 1};
const file_hint file_hint_au = {"au", "", 2147483647, 1, 1};
const file_hint file_hint_axp = {"axp", "", 2147483647, 1, 1};
const file_hint file_hint_axx = {"axx", "", 2147483647, 1, 1};
const file_hint file_hint_bac = {"bac", "", 2147483647, 1, 1};
const file_hint file_hint_bdm = {"bdm", "", 2147483647, 1, 1};
const file_hint file_hint_berkeley = {"db", "", 2147483647, 1, 1};
const file_hint file_hint_bim = {"bim", "", 2147483647, 1, 1};
const file_hint file_hint_bin = {"bin", "", 2147483647, 1, 1};
const file_hint file_hint_binvox = {"binvox", "", 2147483647, 1, 1};
const file_hint file_hint_bkf = {"bkf", "", 2147483647, 1, 1};
const file_hint file_hint_blend = {"blend", "", 2147483647, 1, 1};
const file_hint file_hint_bpg = {"bpg", "", 2147483647, 1, 1};
const file_hint file_hint_bvr = {"bvr", "", 2147483647, 1, 1};
const file_hint file_hint_bz2 = {"bz2", "", 2147483647, 1, 1};
const file_hint file_hint_c4d = {"c4d", "", 2147483647, 1, 1};
const file_hint file_hint_cab = {"cab", "", 2147483647, 1, 1};
const file_hint file_hint_caf = {"caf", "", 2147483647, 1, 1};
const file_hint file_hint_cam = {"cam", "", 2147483647, 1, 1};
const file_hint file_hint_catdrawing = {"catdrawing", "", 2147483647, 1, 1};
const file_hint file_hint_cdt = {"cdt", "", 2147483647, 1, 1};
const file_hint file_hint_che = {"che", "", 2147483647, 1, 1};
const file_hint file_hint_chm = {"chm", "", 2147483647, 1, 1};
const file_hint file_hint_class = {"class", "", 2147483647, 1, 1};
const file_hint file_hint_cm = {"comicdoc", "", 2147483647, 1, 1};
const file_hint file_hint_compress = {"cp_", "", 2147483647, 1, 1};
const file_hint file_hint_cow = {"cow", "", 2147483647, 1, 1};
const file_hint file_hint_cpi = {"cpi", "", 2147483647, 1, 1};
const file_hint file_hint_crw = {"crw", "", 2147483647, 1, 1};
const file_hint file_hint_csh = {"csh", "", 2147483647, 1, 1};
const file_hint file_hint_ctg = {"ctg", "", 2147483647, 1, 1};
const file_hint file_hint_cwk = {"cwk", "", 2147483647, 1, 1};
const file_hint file_hint_d2s = {"d2s", "", 2147483647, 1, 1};
const file_hint file_hint_dad = {"dad", "", 2147483647, 1, 1};
const file_hint file_hint_dar = {"dar", "", 2147483647, 1, 1};
const file_hint file_hint_dat = {"dat", "", 2147483647, 1, 1};
const file_hint file_hint_dbf = {"dbf", "", 2147483647, 1, 1};
const file_hint file_hint_dbn = {"dbn", "", 2147483647, 1, 1};
const file_hint file_hint_dcm = {"dcm", "", 2147483647, 1, 1};
const file_hint file_hint_ddf = {"ddf", "", 2147483647, 1, 1};
const file_hint file_hint_dex = {"dex", "", 2147483647, 1, 1};
const file_hint file_hint_dim = {"diskimage", "", 2147483647, 1, 1};
const file_hint file_hint_djv = {"djv", "", 2147483647, 1, 1};
const file_hint file_hint_dmp = {"dmp", "", 2147483647, 1, 1};
const file_hint file_hint_doc = {"doc", "Microsoft Office Document (doc/xls/ppt/vsd/...), 3ds Max, MetaStock, Wilcom ES", 2147483647, 1, 1};
const file_hint file_hint_dpx = {"dpx", "", 2147483647, 1, 1};
const file_hint file_hint_drw = {"drw", "", 2147483647, 1, 1};
const file_hint file_hint_ds2 = {"ds2", "", 2147483647, 1, 1};
const file_hint file_hint_dsc = {"dsc", "", 2147483647, 1, 1};
const file_hint file_hint_dss = {"dss", "", 2147483647, 1, 1};
const file_hint file_hint_dst = {"dst", "", 2147483647, 1, 1};
const file_hint file_hint_dta = {"dta", "", 2147483647, 1, 1};
const file_hint file_hint_dump = {"dump", "", 2147483647, 1, 1};
const file_hint file_hint_dv = {"dv", "", 2147483647, 1, 1};
const file_hint file_hint_dvi = {"dvi", "", 2147483647, 1, 1};
const file_hint file_hint_dvr = {"dvr", "", 2147483647, 1, 1};
const file_hint file_hint_dwg = {"dwg", "", 2147483647, 1, 1};
const file_hint file_hint_dxf = {"dxf", "", 2147483647, 1, 1};
const file_hint file_hint_e01 = {"e01", "", 2147483647, 1, 1};
const file_hint file_hint_ecryptfs = {"ecryptfs", "", 2147483647, 1, 1};
const file_hint file_hint_edb = {"edb", "", 2147483647, 1, 1};
const file_hint file_hint_elf = {"elf", "", 2147483647, 1, 1};
const file_hint file_hint_emf = {"emf", "", 2147483647, 1, 1};
const file_hint file_hint_ess = {"ess", "", 2147483647, 1, 1};
const file_hint file_hint_evt = {"evt", "", 2147483647, 1, 1};
const file_hint file_hint_exs = {"exs", "", 2147483647, 1, 1};
const file_hint file_hint_fasttxt = {"tx?", "Text files with header: rtf,xml,xhtml,mbox/imm,pm,ram,reg,sh,slk,stp,jad,url", 2147483647, 1, 1};
const file_hint file_hint_fbf = {"fbf", "", 2147483647, 1, 1};
const file_hint file_hint_fbk = {"fbk", "", 2147483647, 1, 1};
const file_hint file_hint_fcp = {"fcp", "", 2147483647, 1, 1};
const file_hint file_hint_fcs = {"fcs", "", 2147483647, 1, 1};
const file_hint file_hint_fdb = {"fdb", "", 2147483647, 1, 1};
const file_hint file_hint_fds = {"fds", "", 2147483647, 1, 1};
const file_hint file_hint_fh10 = {"fh10", "", 2147483647, 1, 1};
const file_hint file_hint_fh5 = {"fh5", "", 2147483647, 1, 1};
const file_hint file_hint_filevault = {"sparseimage", "", 2147483647, 1, 1};
const file_hint file_hint_fits = {"fits", "", 2147483647, 1, 1};
const file_hint file_hint_flac = {"flac", "", 2147483647, 1, 1};
const file_hint file_hint_flp = {"flp", "", 2147483647, 1, 1};
const file_hint file_hint_flv = {"flv", "", 2147483647, 1, 1};
const file_hint file_hint_fob = {"fob", "", 2147483647, 1, 1};
const file_hint file_hint_fos = {"fos", "", 2147483647, 1, 1};
const file_hint file_hint_fp5 = {"fp5", "", 2147483647, 1, 1};
const file_hint file_hint_fp7 = {"fp7", "", 2147483647, 1, 1};
const file_hint file_hint_freeway = {"freeway", "", 2147483647, 1, 1};
const file_hint file_hint_frm = {"frm", "", 2147483647, 1, 1};
const file_hint file_hint_fs = {"fs", "", 2147483647, 1, 1};
const file_hint file_hint_fwd = {"fwd", "", 2147483647, 1, 1};
const file_hint file_hint_gam = {"gam", "", 2147483647, 1, 1};
const file_hint file_hint_gct = {"gct", "", 2147483647, 1, 1};
const file_hint file_hint_gho = {"gho", "", 2147483647, 1, 1};
const file_hint file_hint_gi = {"gi", "", 2147483647, 1, 1};
const file_hint file_hint_gm6 = {"gm6", "", 2147483647, 1, 1};
const file_hint file_hint_gp2 = {"gp2", "", 2147483647, 1, 1};
const file_hint file_hint_gp5 = {"gp5", "", 2147483647, 1, 1};
const file_hint file_hint_gpg = {"gpg", "", 2147483647, 1, 1};
const file_hint file_hint_gpx = {"gpx", "", 2147483647, 1, 1};
const file_hint file_hint_gsm = {"gsm", "", 2147483647, 1, 1};
const file_hint file_hint_hdf = {"hdf", "", 2147483647, 1, 1};
const file_hint file_hint_hdr = {"hdr", "", 2147483647, 1, 1};
const file_hint file_hint_hds = {"hds", "", 2147483647, 1, 1};
const file_hint file_hint_hm = {"hm", "", 2147483647, 1, 1};
const file_hint file_hint_hr9 = {"hr9", "", 2147483647, 1, 1};
const file_hint file_hint_http = {"http", "", 2147483647, 1, 1};
const file_hint file_hint_ibd = {"ibd", "", 2147483647, 1, 1};
const file_hint file_hint_icc = {"icc", "", 2147483647, 1, 1};
const file_hint file_hint_icns = {"icns", "", 2147483647, 1, 1};
const file_hint file_hint_idx = {"idx", "", 2147483647, 1, 1};
const file_hint file_hint_ifo = {"ifo", "", 2147483647, 1, 1};
const file_hint file_hint_imb = {"imb", "", 2147483647, 1, 1};
const file_hint file_hint_indd = {"indd", "", 2147483647, 1, 1};
const file_hint file_hint_info = {"info", "", 2147483647, 1, 1};
const file_hint file_hint_it = {"it", "", 2147483647, 1, 1};
const file_hint file_hint_itunes = {"itunes", "", 2147483647, 1, 1};
const file_hint file_hint_jks = {"jks", "", 2147483647, 1, 1};
const file_hint file_hint_jpg = {"jpg", "JPG picture", 52428800, 1, 1};
const file_hint file_hint_jsonlz4 = {"jsonlz4", "", 2147483647, 1, 1};
const file_hint file_hint_kdb = {"kdb", "", 2147483647, 1, 1};
const file_hint file_hint_kdbx = {"kdbx", "", 2147483647, 1, 1};
const file_hint file_hint_key = {"key", "", 2147483647, 1, 1};
const file_hint file_hint_ldf = {"ldf", "", 2147483647, 1, 1};
const file_hint file_hint_lit = {"lit", "", 2147483647, 1, 1};
const file_hint file_hint_logic = {"logic", "", 2147483647, 1, 1};
const file_hint file_hint_lso = {"lso", "", 2147483647, 1, 1};
const file_hint file_hint_lxo = {"lxo", "", 2147483647, 1, 1};
const file_hint file_hint_lzh = {"lzh", "", 2147483647, 1, 1};
const file_hint file_hint_lzo = {"lzo", "", 2147483647, 1, 1};
const file_hint file_hint_m2ts = {"m2ts", "", 2147483647, 1, 1};
const file_hint file_hint_mat = {"mat", "", 2147483647, 1, 1};
const file_hint file_hint_max = {"max", "", 2147483647, 1, 1};
const file_hint file_hint_mb = {"mb", "", 2147483647, 1, 1};
const file_hint file_hint_mcd = {"mcd", "", 2147483647, 1, 1};
const file_hint file_hint_mdb = {"mdb", "", 2147483647, 1, 1};
const file_hint file_hint_mdf = {"mdf", "", 2147483647, 1, 1};
const file_hint file_hint_mfa = {"mfa", "", 2147483647, 1, 1};
const file_hint file_hint_mfg = {"mfg", "", 2147483647, 1, 1};
const file_hint file_hint_mid = {"mid", "", 2147483647, 1, 1};
const file_hint file_hint_mig = {"mig", "", 2147483647, 1, 1};
const file_hint file_hint_mk5 = {"mk5", "", 2147483647, 1, 1};
const file_hint file_hint_mkv = {"mkv", "", 2147483647, 1, 1};
const file_hint file_hint_mlv = {"mlv", "", 2147483647, 1, 1};
const file_hint file_hint_mobi = {"mobi", "", 2147483647, 1, 1};
const file_hint file_hint_mov = {"mov", "", 2147483647, 1, 1};
const file_hint file_hint_mpg = {"mpg", "", 2147483647, 1, 1};
const file_hint file_hint_mpl = {"mpl", "", 2147483647, 1, 1};
const file_hint file_hint_mrw = {"mrw", "", 2147483647, 1, 1};
const file_hint file_hint_msa = {"msa", "", 2147483647, 1, 1};
const file_hint file_hint_mus = {"mus", "", 2147483647, 1, 1};
const file_hint file_hint_mxf = {"mxf", "", 2147483647, 1, 1};
const file_hint file_hint_myo = {"myo", "", 2147483647, 1, 1};
const file_hint file_hint_mysql = {"MYI", "", 2147483647, 1, 1};
const file_hint file_hint_nd2 = {"nd2", "", 2147483647, 1, 1};
const file_hint file_hint_nds = {"nds", "", 2147483647, 1, 1};
const file_hint file_hint_nes = {"nes", "", 2147483647, 1, 1};
const file_hint file_hint_njx = {"njx", "", 2147483647, 1, 1};
const file_hint file_hint_nk2 = {"nk2", "", 2147483647, 1, 1};
const file_hint file_hint_nsf = {"nsf", "", 2147483647, 1, 1};
const file_hint file_hint_oci = {"oci", "", 2147483647, 1, 1};
const file_hint file_hint_one = {"one", "", 2147483647, 1, 1};
const file_hint file_hint_paf = {"paf", "", 2147483647, 1, 1};
const file_hint file_hint_pap = {"pap", "", 2147483647, 1, 1};
const file_hint file_hint_par2 = {"par2", "", 2147483647, 1, 1};
const file_hint file_hint_pcap = {"pcap", "", 2147483647, 1, 1};
const file_hint file_hint_pcb = {"pcb", "", 2147483647, 1, 1};
const file_hint file_hint_pct = {"pct", "", 2147483647, 1, 1};
const file_hint file_hint_pcx = {"pcx", "", 2147483647, 1, 1};
const file_hint file_hint_pdf = {"pdf", "", 2147483647, 1, 1};
const file_hint file_hint_pds = {"pds", "", 2147483647, 1, 1};
const file_hint file_hint_pfx = {"pfx", "", 2147483647, 1, 1};
const file_hint file_hint_pgdump = {"dump", "", 2147483647, 1, 1};
const file_hint file_hint_plr = {"plr", "", 2147483647, 1, 1};
const file_hint file_hint_plt = {"plt", "", 2147483647, 1, 1};
const file_hint file_hint_pnm = {"pnm", "", 2147483647, 1, 1};
const file_hint file_hint_prc = {"prc", "", 2147483647, 1, 1};
const file_hint file_hint_prd = {"prd", "", 2147483647, 1, 1};
const file_hint file_hint_prt = {"prt", "", 2147483647, 1, 1};
const file_hint file_hint_ps = {"ps", "", 2147483647, 1, 1};
const file_hint file_hint_psf = {"psf", "", 2147483647, 1, 1};
const file_hint file_hint_psp = {"psp", "", 2147483647, 1, 1};
const file_hint file_hint_ptb = {"ptb", "", 2147483647, 1, 1};
const file_hint file_hint_ptf = {"ptf", "", 2147483647, 1, 1};
const file_hint file_hint_pyc = {"pyc", "", 2147483647, 1, 1};
const file_hint file_hint_pzf = {"pzf", "", 2147483647, 1, 1};
const file_hint file_hint_pzh = {"pzh", "", 2147483647, 1, 1};
const file_hint file_hint_qbb = {"qbb", "", 2147483647, 1, 1};
const file_hint file_hint_qkt = {"qkt", "", 2147483647, 1, 1};
const file_hint file_hint_qxd = {"qxd", "", 2147483647, 1, 1};
const file_hint file_hint_r3d = {"r3d", "", 2147483647, 1, 1};
const file_hint file_hint_ra = {"ra", "", 2147483647, 1, 1};
const file_hint file_hint_raf = {"raf", "", 2147483647, 1, 1};
const file_hint file_hint_raw = {"raw", "", 2147483647, 1, 1};
const file_hint file_hint_rdc = {"rdc", "", 2147483647, 1, 1};
const file_hint file_hint_reg = {"reg", "", 2147483647, 1, 1};
const file_hint file_hint_res = {"res", "", 2147483647, 1, 1};
const file_hint file_hint_rfp = {"rfp", "", 2147483647, 1, 1};
const file_hint file_hint_riff = {"riff", "", 2147483647, 1, 1};
const file_hint file_hint_rlv = {"rlv", "", 2147483647, 1, 1};
const file_hint file_hint_rm = {"rm", "", 2147483647, 1, 1};
const file_hint file_hint_rns = {"rns", "", 2147483647, 1, 1};
const file_hint file_hint_rpm = {"rpm", "", 2147483647, 1, 1};
const file_hint file_hint_rw2 = {"rw2", "", 2147483647, 1, 1};
const file_hint file_hint_rx2 = {"rx2", "", 2147483647, 1, 1};
const file_hint file_hint_save = {"save", "", 2147483647, 1, 1};
const file_hint file_hint_ses = {"ses", "", 2147483647, 1, 1};
const file_hint file_hint_sgcta = {"sgcta", "", 2147483647, 1, 1};
const file_hint file_hint_shn = {"shn", "", 2147483647, 1, 1};
const file_hint file_hint_sib = {"sib", "", 2147483647, 1, 1};
const file_hint file_hint_sig = {"custom", "Own custom signatures", 2147483647, 1, 1};
const file_hint file_hint_sit = {"sit", "", 2147483647, 1, 1};
const file_hint file_hint_skd = {"skd", "", 2147483647, 1, 1};
const file_hint file_hint_skp = {"skp", "", 2147483647, 1, 1};
const file_hint file_hint_spe = {"spe", "", 2147483647, 1, 1};
const file_hint file_hint_spf = {"spf", "", 2147483647, 1, 1};
const file_hint file_hint_spss = {"sav", "", 2147483647, 1, 1};
const file_hint file_hint_sqlite = {"sqlite", "", 2147483647, 1, 1};
const file_hint file_hint_sqm = {"sqm", "", 2147483647, 1, 1};
const file_hint file_hint_steuer2014 = {"steuer2014", "", 2147483647, 1, 1};
const file_hint file_hint_stl = {"stl", "", 2147483647, 1, 1};
const file_hint file_hint_studio = {"studio", "", 2147483647, 1, 1};
const file_hint file_hint_stuffit = {"sit", "", 2147483647, 1, 1};
const file_hint file_hint_swf = {"swf", "", 2147483647, 1, 1};
const file_hint file_hint_tar = {"tar", "", 2147483647, 1, 1};
const file_hint file_hint_tax = {"tax", "", 2147483647, 1, 1};
const file_hint file_hint_tg = {"tg", "", 2147483647, 1, 1};
const file_hint file_hint_tib = {"tib", "", 2147483647, 1, 1};
const file_hint file_hint_tiff = {"tiff", "", 2147483647, 1, 1};
const file_hint file_hint_tivo = {"tivo", "", 2147483647, 1, 1};
const file_hint file_hint_torrent = {"torrent", "", 2147483647, 1, 1};
const file_hint file_hint_tph = {"tph", "", 2147483647, 1, 1};
const file_hint file_hint_tpl = {"tpl", "", 2147483647, 1, 1};
const file_hint file_hint_ttf = {"ttf", "", 2147483647, 1, 1};
const file_hint file_hint_txt = {"txt", "Other text files: txt,html,asp,bat,C,jsp,perl,php,py/emlx... scripts", 2147483647, 1, 1};
const file_hint file_hint_tz = {"tz", "", 2147483647, 1, 1};
const file_hint file_hint_v2i = {"v2i", "", 2147483647, 1, 1};
const file_hint file_hint_vault = {"vault", "", 2147483647, 1, 1};
const file_hint file_hint_vdi = {"vdi", "", 2147483647, 1, 1};
const file_hint file_hint_vdj = {"vdj", "", 2147483647, 1, 1};
const file_hint file_hint_veg = {"veg", "", 2147483647, 1, 1};
const file_hint file_hint_vfb = {"vfb", "", 2147483647, 1, 1};
const file_hint file_hint_vib = {"vib", "", 2147483647, 1, 1};
const file_hint file_hint_vmdk = {"vmdk", "", 2147483647, 1, 1};
const file_hint file_hint_vmg = {"vmg", "", 2147483647, 1, 1};
const file_hint file_hint_wallet = {"wallet", "", 2147483647, 1, 1};
const file_hint file_hint_wee = {"wee", "", 2147483647, 1, 1};
const file_hint file_hint_wim = {"wim", "", 2147483647, 1, 1};
const file_hint file_hint_wks = {"wks", "", 2147483647, 1, 1};
const file_hint file_hint_wld = {"wld", "", 2147483647, 1, 1};
const file_hint file_hint_wmf = {"wmf", "", 2147483647, 1, 1};
const file_hint file_hint_wnk = {"wnk", "", 2147483647, 1, 1};
const file_hint file_hint_woff = {"woff", "", 2147483647, 1, 1};
const file_hint file_hint_wpb = {"wpb", "", 2147483647, 1, 1};
const file_hint file_hint_wpd = {"wpd", "", 2147483647, 1, 1};
const file_hint file_hint_wtv = {"wtv", "", 2147483647, 1, 1};
const file_hint file_hint_wv = {"wv", "", 2147483647, 1, 1};
const file_hint file_hint_x3f = {"x3f", "", 2147483647, 1, 1};
const file_hint file_hint_x3i = {"x3i", "", 2147483647, 1, 1};
const file_hint file_hint_x4a = {"x4a", "", 2147483647, 1, 1};
const file_hint file_hint_xar = {"xar", "", 2147483647, 1, 1};
const file_hint file_hint_xcf = {"xcf", "", 2147483647, 1, 1};
const file_hint file_hint_xfi = {"xfi", "", 2147483647, 1, 1};
const file_hint file_hint_xfs = {"xfs", "", 2147483647, 1, 1};
const file_hint file_hint_xm = {"xm", "", 2147483647, 1, 1};
const file_hint file_hint_xml = {"xml", "", 2147483647, 1, 1};
const file_hint file_hint_xpt = {"xpt", "", 2147483647, 1, 1};
const file_hint file_hint_xsv = {"xsv", "", 2147483647, 1, 1};
const file_hint file_hint_xv = {"xv", "", 2147483647, 1, 1};
const file_hint file_hint_xz = {"xz", "", 2147483647, 1, 1};
const file_hint file_hint_z2d = {"z2d", "", 2147483647, 1, 1};
const file_hint file_hint_zcode = {"zcode", "", 2147483647, 1, 1};
const file_hint file_hint_zpr = {"zpr", "", 2147483647, 1, 1};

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
