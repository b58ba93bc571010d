// Sign-in, registration and reset records.
export interface SignInBody {
  ida: 'dwa';
  idp: 'phone';
  vid: string;
  ident: string;
  token: string;
  storePwd?: boolean;
}

export interface RootRecord {
  world: string;
  conf: string;
}

export interface QrRecord {
  qr: string;
  code: string;
}

export interface SignUpBody {
  name: string;
  corp: string;
  email: string;
  gcode: string;
  pass: string;
}

export interface ResetBody {
  email: string;
  gcode: string;
  pass: string;
}

// The remembered account as the page holds it (the password in the clear,
// only while it fills the form).
export interface Remembered {
  ident: string;
  token: string;
}

// China edition sign-in ways.
export enum Way {
  wxa = 0,
  pass = 1,
}
