// The product mark.
import logo from '../assets/logo.svg';

export default function Logo({ height, width }: { height?: number; width?: number }) {
  return <img className="cx-logo" src={logo} alt="" height={height} width={width} draggable={false} />;
}
