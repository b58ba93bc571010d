// A device whose network cable hangs loose: the picture beside the tip for
// a DTU whose virtual network client is offline.
export default function OfflineDevice() {
  return (
    <svg className="cx-offline-device" width="96" height="72" viewBox="0 0 96 72" aria-hidden="true">
      <rect x="8" y="6" width="56" height="40" rx="4" fill="#e8ecf2" stroke="#a9b4c2" strokeWidth="2" />
      <rect x="15" y="13" width="42" height="26" rx="2" fill="#fff" stroke="#c9d1db" />
      <path d="M28 46v8h16v-8" fill="none" stroke="#a9b4c2" strokeWidth="2" />
      <path d="M20 58h32" stroke="#a9b4c2" strokeWidth="3" strokeLinecap="round" />
      <path d="M64 28h8" stroke="#a9b4c2" strokeWidth="3" strokeLinecap="round" />
      <path d="M80 28h6c4 0 6 4 6 8v22" fill="none" stroke="#a9b4c2" strokeWidth="3" strokeLinecap="round" />
      <path d="M73 22l6 12M79 22l-6 12" stroke="#F5222D" strokeWidth="2.5" strokeLinecap="round" />
    </svg>
  );
}
