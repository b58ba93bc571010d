export type { User } from '../../startup/type';

// The ZeroTier service's status record (the service's own keys; the page
// reads three).
export interface ZnStatus {
  address: string;
  online: boolean;
  version: string;
}

export type DialogSlot = 'name' | 'pwd' | 'wipe' | null;
