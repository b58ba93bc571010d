// Minimise, the maximise toggle and close, 16 px apart.
import { t } from '../locales';
import { Shell } from '../runtime';
import CustomIcon from '../components/CustomIcon';

export default function WindowButtons({ maximised, onToggle }: { maximised: boolean; onToggle: () => void }) {
  return (
    <span className="cx-window-buttons">
      <button type="button" aria-label={t('wB3min', '最小化')} onClick={() => void Shell.WindowMinimise()}>
        <CustomIcon type="icon-mini" />
      </button>
      <button type="button" aria-label={maximised ? t('wB3rst', '还原') : t('wB3max', '最大化')} onClick={onToggle}>
        <CustomIcon type={maximised ? 'icon-reset' : 'icon-full'} />
      </button>
      <button type="button" aria-label={t('wB3cls', '关闭')} onClick={() => void Shell.Quit()}>
        <CustomIcon type="icon-close" />
      </button>
    </span>
  );
}

// The maximise toggle's flag starts cleared, whatever the window's state:
// the first press maximises.
export function toggleMaximise(maximised: boolean): boolean {
  if (maximised) void Shell.WindowUnmaximise();
  else void Shell.WindowMaximise();
  return !maximised;
}

// A title bar moves the frameless window; buttons and links inside it keep
// their clicks.
export function startDrag(e: React.MouseEvent) {
  if (e.button !== 0 || e.detail > 1) return;
  if ((e.target as HTMLElement).closest('button, a, input, .ant-select, .ant-dropdown-trigger, [data-no-drag]')) return;
  Shell.WindowStartDrag();
}

export function isOnControl(e: React.MouseEvent): boolean {
  return !!(e.target as HTMLElement).closest('button, a, input, .ant-select, .ant-dropdown-trigger, [data-no-drag]');
}
