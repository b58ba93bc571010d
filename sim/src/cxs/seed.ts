// The world every run starts from: the demo accounts, users waiting for
// approval, DTUs in every state the pages draw, groups that share DTUs with
// permissions, OTA files with dispatch rounds, and an operation log.
// Names mix English, Turkish and Chinese on purpose.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Dtu, Edition, hashPassword, idle, OtaFile, PERMISSIONS, Store, User } from './store.ts';
import type { World } from '../world.ts';

export const DEMO = {
  global: { user: 'demo@corvex.local', admin: 'admin@corvex.local' },
  cn: { user: '13800000001', admin: '13800000000' },
  userPass: 'Corvex123!',
  adminPass: 'Admin123!',
};

/** Serial numbers that exist in the factory registry but are not claimed: adding one gives a ready DTU. */
export const FACTORY_DNS = Array.from({ length: 20 }, (_, i) => `CX9900${String(i + 1).padStart(6, '0')}`);

const DAY = 86400_000;

function rng(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PEOPLE = [
  'Emre Kaya',
  '王芳',
  'Oliver Smith',
  'Zeynep Arslan',
  '李强',
  'Hannah Becker',
  'Mustafa Şahin',
  '张敏',
  'James Wilson',
  'Elif Doğan',
  '刘洋',
  'Sophie Laurent',
  'Burak Yıldız',
  '陈杰',
  'Emma Johnson',
  'Gökhan Aydın',
  '赵磊',
  'Lucas Meyer',
  'Selin Koç',
  '孙丽',
  'Noah Brown',
  'Kerem Öztürk',
  '周涛',
  'Mia Fischer',
  'Can Polat',
  '吴静',
  'Liam Davis',
  'Deniz Çelik',
  '郑伟',
  'Ava Müller',
  'Ömer Güneş',
  '黄磊',
];

const WAITING = ['Mehmet Öztürk', '陈静', 'Lucas Martin', 'Zeynep Çelik', '杨帆'];

const DTU_NAMES = [
  'Packaging Line 1',
  '注塑机 3号',
  'Boyahane Kompresörü',
  'Cooling Tower',
  'Bottling Line B',
  '灌装线 A',
  'Kaynak Robotu 2',
  'Mixer Station',
  'Palletizer',
  'Fırın Kontrol',
  '仓库输送带',
  'CNC Cell 4',
  'Soğutma Ünitesi',
  '空压机 2号',
  'Labeling Machine',
  'Pres Hattı 3',
  '包装机 5号',
  'Conveyor North',
  'Dolum Makinesi',
  '冷却水泵',
  'Extruder 7',
  'Kesim Tezgahı',
  '烘干炉',
  'Wastewater Pump',
  'Boya Robotu',
  '检测工位 2',
  'Shrink Wrapper',
  'Forklift Şarj',
  '锅炉控制',
  'Granulator',
  'Paketleme 2',
  '搅拌罐 B',
  'Sorting Line',
  'Vakum Pompası',
  '吹瓶机',
  'Chiller 2',
  'Tartım İstasyonu',
  '码垛机器人',
  'Air Handler 5',
  'Depo Kapısı',
];

const MODELS = ['HX-7000', 'HX-5070E', 'HX-10G', 'HX-4300', ''];

function makeUser(
  store: Store,
  name: string,
  ident: { email?: string; phone?: string },
  pass: string,
  corp: string,
  audited = true,
  age = 200,
): User {
  const uid = store.nextId('uid');
  const created = new Date(Date.now() - age * DAY);
  const u: User = {
    uid,
    name,
    email: ident.email ?? '',
    phone: ident.phone ?? '',
    corp,
    passHash: pass ? hashPassword(pass) : '',
    audited,
    auditedAt: audited ? new Date(created.getTime() + DAY) : null,
    createdAt: created,
    remarks: '',
  };
  store.users.set(uid, u);
  return u;
}

function ident(edition: Edition, i: number, slug: string): { email?: string; phone?: string } {
  return edition === 'global' ? { email: `${slug}@corvex.local` } : { phone: `139${String(10000000 + i * 7919).slice(0, 8)}` };
}

function slugOf(name: string, i: number): string {
  const ascii = name
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/ı/g, 'i')
    .replace(/ş/g, 's')
    .replace(/ğ/g, 'g')
    .toLowerCase()
    .replace(/[^a-z]+/g, '.')
    .replace(/^\.|\.$/g, '');
  return ascii || `user${i}`;
}

export interface SeedOptions {
  region: string;
  edition: Edition;
  /** Folder of the region's FTP service for OTA files. */
  otaRoot: string;
  /** The region's rank among the running regions, so that serial numbers stay unique. */
  regionIndex: number;
  /** How many DTUs the demo user owns (the first region gets the full set). */
  dtuCount: number;
  /** The edition's first region: it also holds the factory registry. */
  primary: boolean;
}

export function seed(store: Store, world: World, o: SeedOptions) {
  const rand = rng(1000 + o.regionIndex);
  const ed = o.edition;
  const corp = ed === 'global' ? 'Corvex Demo GmbH' : '柯维演示有限公司';

  // Accounts: the administrator is always uid 1 and the demo user uid 2.
  const admin = makeUser(
    store,
    ed === 'global' ? 'Administrator' : '系统管理员',
    ed === 'global' ? { email: DEMO.global.admin } : { phone: DEMO.cn.admin },
    DEMO.adminPass,
    'Corvex',
    true,
    400,
  );
  const demo = makeUser(
    store,
    ed === 'global' ? 'Demo User' : '演示用户',
    ed === 'global' ? { email: DEMO.global.user } : { phone: DEMO.cn.user },
    DEMO.userPass,
    corp,
    true,
    300,
  );
  const ayse = makeUser(store, 'Ayşe Yılmaz', ident(ed, 1, 'ayse.yilmaz'), DEMO.userPass, 'Yılmaz Otomasyon');
  const wang = makeUser(store, '王建国', ident(ed, 2, 'wang.jianguo'), DEMO.userPass, '苏州精密机械');
  void admin;

  const people = PEOPLE.map((n, i) =>
    makeUser(store, n, ident(ed, i + 10, slugOf(n, i)), i % 3 === 0 ? DEMO.userPass : '', corp, true, 150 - i),
  );
  for (const [i, p] of people.entries()) {
    store.links.push({
      owner: demo.uid,
      uid: p.uid,
      name: p.name,
      remarks: i % 4 === 0 ? 'Maintenance' : i % 4 === 1 ? '维护工程师' : '',
      createdAt: new Date(Date.now() - (100 - i) * DAY),
    });
  }
  store.links.push({ owner: ayse.uid, uid: demo.uid, name: demo.name, remarks: 'Partner', createdAt: new Date(Date.now() - 90 * DAY) });
  store.links.push({ owner: wang.uid, uid: demo.uid, name: demo.name, remarks: '合作伙伴', createdAt: new Date(Date.now() - 80 * DAY) });
  WAITING.forEach((n, i) =>
    makeUser(store, n, ident(ed, i + 60, slugOf(n, i + 60)), DEMO.userPass, i % 2 ? '杭州自动化' : 'Öztürk Makine', false, 3 + i),
  );

  const emre = people[0];

  // Groups of the demo user.
  const mkGroup = (owner: number, name: string, remarks: string, members: [number, string[]][]) => {
    const gid = store.nextId('gid');
    store.groups.set(gid, { gid, owner, name, remarks, members: new Map(members), createdAt: new Date(Date.now() - 60 * DAY) });
    return gid;
  };
  const allOps = [...PERMISSIONS];
  const gIstanbul = mkGroup(demo.uid, 'Istanbul', 'İstanbul fabrikası', [
    [emre.uid, allOps],
    [people[3].uid, ['cxs:ops:vnc_r', 'cxs:ops:vpn']],
  ]);
  const gSuzhou = mkGroup(demo.uid, '苏州工厂', 'Suzhou plant', [
    [people[1].uid, ['cxs:ops:vpn', 'cxs:ops:ftp', 'cxs:ops:watch']],
    [people[4].uid, ['cxs:ops:dpj', 'cxs:ops:dpcfg']],
  ]);
  const gBakim = mkGroup(demo.uid, 'Bakım Ekip', 'Maintenance crew', [
    [emre.uid, ['cxs:ops:vpn', 'cxs:ops:ftp', 'cxs:ops:watch', 'cxs:ops:vnc_rw']],
  ]);
  mkGroup(demo.uid, 'Berlin', '', []);

  const groupsCycle = [gIstanbul, gSuzhou, gBakim, 0, 0];
  const nodeId = () => crypto.randomBytes(5).toString('hex');
  const regionTag = o.regionIndex * 1000;

  const mkDtu = (owner: number, i: number, name: string, patch: Partial<Dtu> = {}, lbls: string[] = []): Dtu => {
    const xid = store.nextId('xid');
    const dn = `CX24${String(o.regionIndex + 1).padStart(2, '0')}${String(regionTag + i).padStart(6, '0')}`;
    const d: Dtu = {
      xid,
      dn,
      name,
      model: MODELS[i % MODELS.length],
      oid: owner,
      iotSts: 1,
      dnetSts: 'work',
      gid: 0,
      remarks: '',
      createdAt: new Date(Date.now() - (i + 1) * 2 * DAY - i * 3600_000),
      nodeId: nodeId(),
      ztCode: '',
      addr: 0,
      plcEnable: 1,
      vncEnable: 1,
      vncRoPass: 'ro' + hexSeed(dn, 3),
      vncRwPass: 'rw' + hexSeed(dn, 3),
      dskEnable: 1,
      dskPwd: 'dsk' + hexSeed(dn, 3),
      ftpEnable: 1,
      watchEnable: 1,
      unet: idle(),
      route: idle(),
      notes: new Map(),
      ota: {},
      ...patch,
    };
    if (d.nodeId && d.iotSts !== 2) d.addr = world.takeAddr();
    if (d.iotSts === 2) d.nodeId = '';
    if (lbls.length) d.notes.set(owner, { lbls });
    store.dtus.set(dn, d);
    return d;
  };

  // The demo user's own DTUs. The first eleven each show one state of the cards.
  const special: [string, Partial<Dtu>, string[]][] = [
    [DTU_NAMES[0], { model: 'HX-7000', gid: gIstanbul }, ['Site:Istanbul', 'Line:Packaging', 'Floor:2', 'Priority:High', 'Shift:Night']],
    [
      DTU_NAMES[1],
      { model: 'HX-5070E', gid: gSuzhou, vncRwPass: '', dskEnable: 0, plcEnable: 0 },
      ['Site:Suzhou', 'Line:Injection', '楼层:1'],
    ],
    [DTU_NAMES[2], { dnetSts: 'init', gid: gIstanbul }, ['Site:Istanbul', 'Line:Paint']],
    [DTU_NAMES[3], { iotSts: 0 }, ['Site:Berlin']],
    [DTU_NAMES[4], { iotSts: 2, model: 'HX-10G' }, []],
    [DTU_NAMES[5], { ztCode: 'NG_ZT_OFFLINE', gid: gSuzhou }, ['Site:Suzhou', 'Line:Filling']],
    [DTU_NAMES[6], { model: '', gid: gBakim }, ['Site:Istanbul', 'Line:Welding', 'Floor:1', 'Priority:High']],
    [
      DTU_NAMES[7],
      { ftpEnable: 0, watchEnable: 0, vncEnable: 0, vncRoPass: '', vncRwPass: '', dskEnable: 0 },
      ['Site:Berlin', 'Line:Mixing'],
    ],
    [DTU_NAMES[8], { ota: { download: 'NG_FTP_CONN_TIMEOUT' } }, ['Site:Berlin', 'Line:Packaging']],
    [DTU_NAMES[9], { ota: { verify: 'NG_OTA_HASH' }, gid: gIstanbul, vncRoPass: '', vncRwPass: '' }, ['Site:Istanbul']],
    [DTU_NAMES[10], { ota: { silent: true }, gid: gSuzhou }, ['Site:Suzhou', '仓库:3']],
  ];
  const own: Dtu[] = [];
  const count = Math.max(o.dtuCount, 12);
  for (let i = 0; i < count; i++) {
    const name = DTU_NAMES[i % DTU_NAMES.length] + (i >= DTU_NAMES.length ? ` ${Math.floor(i / DTU_NAMES.length) + 1}` : '');
    if (i < special.length) {
      own.push(mkDtu(demo.uid, i, special[i][0], special[i][1], special[i][2]));
      continue;
    }
    const r = rand();
    const patch: Partial<Dtu> = { gid: groupsCycle[i % groupsCycle.length] };
    if (r < 0.1) patch.iotSts = 0;
    else if (r < 0.16) patch.iotSts = 2;
    else if (r < 0.22) patch.dnetSts = 'init';
    if (rand() < 0.3) patch.plcEnable = 0;
    if (rand() < 0.2) patch.ftpEnable = 0;
    if (rand() < 0.2) patch.watchEnable = 0;
    const tags =
      rand() < 0.7
        ? [`Site:${['Istanbul', 'Suzhou', 'Berlin'][i % 3]}`, `Line:${['Packaging', 'Assembly', 'Utility', '灌装'][i % 4]}`]
        : [];
    own.push(mkDtu(demo.uid, i, name, patch, tags));
  }
  // Another user (Emre) holds the HMI Net of the welding robot, on the demo user's own DTU.
  const weld = own[6];
  weld.unet = { sts: 'work', by: emre.uid, ip: `127.0.10.${weld.addr}`, nwid: '' };

  // DTUs that others share with the demo user.
  const gShare = mkGroup(ayse.uid, 'Paylaşım', 'Demo ile paylaşılan', [
    [demo.uid, ['cxs:ops:vnc_r', 'cxs:ops:vnc_rw', 'cxs:ops:vpn', 'cxs:ops:ftp', 'cxs:ops:watch', 'cxs:ops:vnc_app', 'cxs:ops:dpj']],
  ]);
  const gView = mkGroup(ayse.uid, 'Sadece Bak', 'Only VNC view', [[demo.uid, ['cxs:ops:vnc_r']]]);
  const gWang = mkGroup(wang.uid, '共享组', '与演示用户共享', [[demo.uid, ['cxs:ops:vpn', 'cxs:ops:ftp', 'cxs:ops:dpcfg']]]);
  mkDtu(ayse.uid, 900, 'Ayşe Hat 1', { gid: gShare, model: 'HX-7000' }, ['Site:Bursa']);
  mkDtu(ayse.uid, 901, 'Ayşe Pres', { gid: gShare, plcEnable: 0 }, ['Site:Bursa', 'Line:Press']);
  mkDtu(ayse.uid, 902, 'Depo Kamera', { gid: gView }, []);
  mkDtu(wang.uid, 903, '王工 空压机', { gid: gWang, model: 'HX-4300' }, ['站点:苏州']);
  mkDtu(wang.uid, 904, '王工 冷水机', { gid: gWang, iotSts: 0 }, []);
  mkDtu(ayse.uid, 905, 'Ayşe Özel', {}, []); // not shared: the demo user must never see it

  // The demo user's own tags on a shared DTU.
  const shared = [...store.dtus.values()].find((d) => d.name === 'Ayşe Hat 1')!;
  shared.notes.set(demo.uid, { remarks: 'Bursa line, ask Ayşe first', lbls: ['Partner:Ayşe'] });

  // Factory registry: provisioned serial numbers nobody has claimed yet.
  if (o.primary) for (const dn of FACTORY_DNS) store.factory.set(dn, { model: 'HX-7000', nodeId: nodeId() });

  seedOtas(store, demo.uid, own, o.otaRoot, rand);
  seedLogs(store, [demo, emre, ayse, people[1], people[2]], own, rand);
}

function hexSeed(s: string, n: number): string {
  return crypto
    .createHash('md5')
    .update(s)
    .digest('hex')
    .slice(0, n * 2);
}

function seedOtas(store: Store, owner: number, dtus: Dtu[], root: string, rand: () => number) {
  fs.mkdirSync(root, { recursive: true });
  const names = [
    'line1_main.propkg',
    'recipe_bread.csv',
    'injection_v3.propkg',
    'tarif_boya.csv',
    '灌装配方.csv',
    'palletizer_hmi.propkg',
    'kaynak_robot.propkg',
    'mixer_recipes.csv',
    'cooling_v2.propkg',
    '烘干炉参数.csv',
    'labeling.propkg',
    'dolum_tarif.csv',
    'conveyor_north.propkg',
    'chiller_setpoints.csv',
    'extruder7.propkg',
    'recete_2024.csv',
    '包装机程序.propkg',
    'granulator.propkg',
    'sorting_line.propkg',
    'vacuum.csv',
  ];
  const online = dtus.filter((d) => d.iotSts === 1 && d.dnetSts === 'work' && !d.ztCode);
  for (const [i, name] of names.entries()) {
    const size = 2048 + Math.floor(rand() * 60000) + (i === 0 ? 1536 : 0);
    const content = crypto.createHash('sha256').update(name).digest();
    const data = Buffer.alloc(size);
    for (let k = 0; k < size; k += content.length) content.copy(data, k);
    const storage = crypto.randomUUID();
    fs.writeFileSync(path.join(root, storage), data);
    const f: OtaFile = {
      id: store.nextId('ota'),
      owner,
      name,
      kind: name.endsWith('.propkg') ? '0' : '1',
      size,
      md5: crypto.createHash('md5').update(data).digest('hex'),
      storage,
      createdAt: new Date(Date.now() - (60 - i * 2) * DAY),
      remarks: i % 3 === 0 ? 'Release candidate' : i % 3 === 1 ? '生产版本' : '',
      option: i % 4 === 0 ? '1010101' : '0000000',
      rounds: [],
    };
    // Past dispatch rounds with finished results (a few with failures).
    const rounds = i < 6 ? 3 + (i % 3) : i % 2;
    for (let r = 0; r < rounds; r++) {
      const picked = online.filter((_, k) => (k + r + i) % 3 === 0).slice(0, 4);
      f.rounds.push({
        rid: store.nextId('rid'),
        createdAt: new Date(f.createdAt.getTime() + (r + 1) * DAY),
        results: picked.map((d, k) => {
          const fail = (k + r) % 5 === 4;
          return {
            xid: d.xid,
            dn: d.dn,
            name: d.name,
            acks: fail ? { download: 'NG_FTP_GET' } : { download: '', verify: 'OTA_UPDATE_SUCCESS' },
            done: !fail,
          };
        }),
      });
    }
    store.otas.set(f.id, f);
  }
}

function seedLogs(store: Store, actors: User[], dtus: Dtu[], rand: () => number) {
  const owner = actors[0].uid;
  const kinds: [string, string, (d: Dtu) => string, string][] = [
    ['ctl_dtu', 'add', (d) => `${d.name}:${d.dn}`, ''],
    ['ops_dtu', 'vpn_link', (d) => `${d.name}:${d.dn}`, ''],
    ['ops_dtu', 'vpn_leave', (d) => `${d.name}:${d.dn}`, ''],
    ['ops_dtu', 'vnc_open', (d) => `${d.name}:${d.dn}`, ''],
    ['ops_dtu', 'plc_link', (d) => `${d.name}:${d.dn}`, ''],
    ['ctl_grp', 'put_dtu', () => 'Istanbul:1', 'Packaging Line 1,Boyahane Kompresörü'],
    ['ctl_grp', 'put_usr', () => '苏州工厂:2', '王芳,李强'],
    ['ctl_grp', 'fids', () => 'Bakım Ekip:3', ''],
    ['ctl_usr', 'add', () => 'Emre Kaya:emre.kaya@corvex.local', ''],
    ['ctl_ota', 'add_0', () => 'line1_main.propkg:1', ''],
    ['ctl_ota', 'ota', () => 'injection_v3.propkg:3', ''],
    ['ctl_ota', 'add_1', () => 'recipe_bread.csv:2', ''],
  ];
  const idas = ['dwa', 'dwa', 'dwa', store.edition === 'global' ? 'h5a' : 'wxa'];
  for (let i = 0; i < 64; i++) {
    const [pkg, event, act, objs] = kinds[i % kinds.length];
    const by = actors[i % actors.length];
    const d = dtus[i % dtus.length];
    const at = new Date(Date.now() - (64 - i) * 7 * 3600_000 - Math.floor(rand() * 3600_000));
    store.log(by.uid, idas[i % idas.length], pkg, event, act(d), objs, owner, at);
  }
}
